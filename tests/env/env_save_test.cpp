// Saving both copies: bytes on flash, flag bytes, kept block halves, traffic, failures.
#include <gtest/gtest.h>

#include "env/env.h"
#include "env/env_store.h"
#include "env_fixture.h"
#include "sim/sim.h"

namespace env_test {
namespace {

const std::string kBlank(kCopy, '\xff');

TEST(EnvSave, GoldenBytesOfASavedCopy) {
    // A shorter value leaves the bytes behind the new end marker as they stood in memory.
    Camera cam({"nand", make_device(make_copy({"serverip=192.168.1.10", "bootdelay=3"}, 6))},
               {"nand", make_device(kBlank)});
    ASSERT_EQ(hs_env_load(), 0);
    ASSERT_EQ(hs_setenv("serverip", "1"), 0);
    // CRC-32 little-endian, counter 6 + 2, the entries and end marker, then the bytes
    // the shorter entry left behind as they stood in memory; zeros to the copy's end.
    const std::string head = std::string("\x7f\xdc\x21\x16\x08", 5) +
                             std::string("bootdelay=3\0serverip=1\0\0", 24) +
                             std::string("otdelay=3\0\0", 11);
    const std::string c1 = cam.device(1);
    EXPECT_EQ(c1.substr(0, head.size()), head);
    EXPECT_EQ(c1.find_first_not_of('\0', head.size()), kCopy);
    // Copy 2 is written first, one count lower, with the same CRC and data area.
    const std::string c2 = cam.device(2);
    EXPECT_EQ(c2.substr(0, 4), head.substr(0, 4));
    EXPECT_EQ(uint8_t(c2[4]), 0x07);
    EXPECT_EQ(c2.substr(5, kCopy - 5), c1.substr(5, kCopy - 5));
    hs_env_free();
}

TEST(EnvSave, FlagBytesAndNextChoice) {
    struct Case {
        const char* name;
        std::string type;
        int current;  // the copy with the good CRC at load; the other is blank
        uint8_t flag;
        uint8_t other_after, current_after, image_after;
        int next_load;
    } cases[] = {
        {"NAND counter", "nand", 1, 6, 7, 8, 8, 1},
        {"NAND counter wraps", "nand", 1, 254, 255, 0, 0, 1},
        {"NAND from copy 2", "nand", 2, 9, 10, 11, 11, 2},
        // The current copy is written active, then marked obsolete in place.
        {"NOR from copy 1", "nor", 1, 1, 1, 0, 1, 2},
        {"NOR from copy 2", "nor", 2, 0xFF, 1, 0, 1, 1},
    };
    for (const Case& c : cases) {
        const std::string good = make_device(make_copy({"a=1", "b=2"}, c.flag));
        const std::string blank = make_device(kBlank, 2 * kBlock);
        Camera cam({c.type, c.current == 1 ? good : blank},
                   {c.type, c.current == 2 ? good : blank});
        const std::string before[2] = {cam.device(1), cam.device(2)};
        ASSERT_EQ(hs_env_load(), 0) << c.name;
        ASSERT_EQ(env::state().current_copy, c.current) << c.name;
        ASSERT_EQ(hs_setenv("a", "3"), 0) << c.name;
        EXPECT_EQ(env_store().image.get()[4], c.image_after) << c.name;
        const int other = 3 - c.current;
        const std::string cur_dev = cam.device(c.current);
        const std::string oth_dev = cam.device(other);
        EXPECT_EQ(flag_of(oth_dev), c.other_after) << c.name;
        EXPECT_EQ(flag_of(cur_dev), c.current_after) << c.name;
        for (const std::string* dev : {&cur_dev, &oth_dev}) {
            EXPECT_TRUE(crc_good(*dev)) << c.name;
            EXPECT_EQ(entries_of(*dev), (std::vector<std::string>{"b=2", "a=3"})) << c.name;
        }
        EXPECT_EQ(cur_dev.substr(0, 4), oth_dev.substr(0, 4)) << c.name;
        // Everything of each device past the copy itself is as it was.
        EXPECT_EQ(cur_dev.substr(kCopy), before[c.current - 1].substr(kCopy)) << c.name;
        EXPECT_EQ(oth_dev.substr(kCopy), before[other - 1].substr(kCopy)) << c.name;

        hs_env_free();
        ASSERT_EQ(hs_env_load(), 0) << c.name;
        EXPECT_EQ(env::state().current_copy, c.next_load) << c.name;
        EXPECT_STREQ(hs_getenv("a"), "3") << c.name;
        hs_env_free();
    }
}

TEST(EnvSave, OneSaveMovesOneMebibyteEachWayAndReadsBothCopiesBack) {
    Camera cam({"nand", make_device(make_copy({"a=1"}, 1), 2 * kBlock)},
               {"nand", make_device(make_copy({"a=1"}, 2), 2 * kBlock)});
    ASSERT_EQ(hs_env_load(), 0);
    const auto before = sim::stats();
    ASSERT_EQ(hs_setenv("a", "2"), 0);
    const auto after = sim::stats();
    for (const char* node : {"/dev/mtd1", "/dev/mtd2"}) {
        // The block before its erase, then the copy once written.
        EXPECT_EQ(after.at(node).read - before.at(node).read, kBlock + kCopy) << node;
        EXPECT_EQ(after.at(node).written - before.at(node).written, kBlock) << node;
        EXPECT_EQ(after.at(node).erased - before.at(node).erased, 4u) << node;  // 128 KiB blocks
    }
    hs_env_free();
}

TEST(EnvSave, LockRequestsRejectedStillSaves) {
    for (const char* type : {"nor", "nand"}) {  // NAND answers "not supported" by itself
        const Device d{type, make_device(make_copy({"a=1"}, 1)), "fail=unlock,lock"};
        Camera cam(d, d);
        ASSERT_EQ(hs_env_load(), 0);
        std::string err = stderr_of([] { EXPECT_EQ(hs_setenv("a", "2"), 0); });
        EXPECT_EQ(err, "") << type;
        EXPECT_EQ(entries_of(cam.device(1)), std::vector<std::string>{"a=2"}) << type;
        EXPECT_EQ(entries_of(cam.device(2)), std::vector<std::string>{"a=2"}) << type;
        hs_env_free();
    }
}

TEST(EnvSave, FailedObsoleteMarkOnNorIsReportedAndIgnored) {
    // Copy 1 is current. Its writes: the mark after copy 2, its own block, the last mark.
    Camera cam({"nor", make_device(make_copy({"a=1"}, 1)), "fail=write@3"},
               {"nor", make_device(make_copy({"a=1"}, 0))});
    ASSERT_EQ(hs_env_load(), 0);
    std::string err = stderr_of([] { EXPECT_EQ(hs_setenv("a", "2"), 0); });
    EXPECT_EQ(err, "Could not set obsolete flag: Input/output error\n");
    for (int n : {1, 2}) {
        const std::string dev = cam.device(n);
        EXPECT_TRUE(crc_good(dev)) << n;
        EXPECT_EQ(flag_of(dev), kFlagActive) << n;  // both active: the load takes copy 1
        EXPECT_EQ(entries_of(dev), std::vector<std::string>{"a=2"}) << n;
    }
    hs_env_free();
}

TEST(EnvSave, FailuresReportAndKeepWhatTheyMust) {
    // Copy 1 is current (counter 2 against 1), so copy 2 is written first.
    const std::string c1 = make_device(make_copy({"a=1"}, 2));
    const std::string c2 = make_device(make_copy({"a=1"}, 1));
    const std::vector<std::string> old_entries = {"a=1"};
    const std::vector<std::string> new_entries = {"a=2"};
    struct Case {
        const char* name;
        std::string conf1, conf2;
        const char* err;
        bool copy1_new;  // the current copy written with the new data
        bool copy2_unchanged;
    } cases[] = {
        {"other node cannot be opened", "", "fail=open_rw",
         "Can't open /dev/mtd2: Input/output error\n", false, true},
        {"current node cannot be opened", "fail=open_rw", "",
         "Can't open /dev/mtd1: Input/output error\n", false, true},
        // The current copy is then the only valid one: it is not erased while the
        // other is not known good.
        {"erase of the other copy fails", "", "fail=erase",
         "MTD erase error on /dev/mtd2: Input/output error\n", false, true},
        {"write of the other copy fails", "", "fail=write",
         "Write error on /dev/mtd2: Input/output error\n", false, false},
        {"read of the other block fails", "", "fail=read@2",
         "Read error on /dev/mtd2: Input/output error\n", false, true},
        {"the other copy reads back wrong", "", "weak=1000", "Verify error on /dev/mtd2\n", false,
         false},
        {"read back of the other copy fails", "", "fail=read@3",
         "Read error on /dev/mtd2: Input/output error\n", false, false},
        {"erase of the current copy fails", "fail=erase", "",
         "MTD erase error on /dev/mtd1: Input/output error\n", false, false},
        {"closing the other copy fails", "", "fail=close@2",
         "I/O error on /dev/mtd2: Input/output error\n", true, false},
        {"closing the current copy fails", "fail=close@2", "",
         "I/O error on /dev/mtd1: Input/output error\n", true, false},
    };
    for (const Case& c : cases) {
        Camera cam({"nand", c1, c.conf1}, {"nand", c2, c.conf2});
        ASSERT_EQ(hs_env_load(), 0) << c.name;
        std::string err = stderr_of([] { EXPECT_EQ(hs_setenv("a", "2"), -1); });
        EXPECT_EQ(err, std::string(c.err) + "Error: can't write fw_env to flash\n") << c.name;
        EXPECT_STREQ(hs_getenv("a"), "2") << c.name;  // memory keeps the new entry
        const std::string d1 = cam.device(1);
        EXPECT_EQ(entries_of(d1), c.copy1_new ? new_entries : old_entries) << c.name;
        EXPECT_TRUE(crc_good(d1)) << c.name;
        if (c.copy2_unchanged) {
            EXPECT_EQ(cam.device(2), c2) << c.name;
        }
        hs_env_free();
    }
}

TEST(EnvSave, AfterAFailedWriteTheValidCopyIsWrittenLast) {
    // Copy 1 is current and fails; copy 2, written first, is then the only valid copy. A
    // second save must start with copy 1 again and, as it fails again, leave copy 2 alone.
    struct Case {
        const char* name;
        std::string type;
        std::string conf1;
        const char* err;  // what each failing write of copy 1 reports
    } cases[] = {
        {"write fails", "nand", "fail=write", "Write error on /dev/mtd1: Input/output error\n"},
        {"erase fails", "nand", "fail=erase", "MTD erase error on /dev/mtd1: Input/output error\n"},
        {"a grown bad block stops the erase", "nand", "bad=3",
         "MTD erase error on /dev/mtd1: Input/output error\n"},
        {"the read back fails", "nand", "fail=read@3",
         "Read error on /dev/mtd1: Input/output error\n"},
        {"erase fails on NOR", "nor", "fail=erase",
         "MTD erase error on /dev/mtd1: Input/output error\n"},
    };
    for (const Case& c : cases) {
        const bool nor = c.type == "nor";
        Camera cam({c.type, make_device(make_copy({"a=1"}, nor ? 1 : 2)), c.conf1},
                   {c.type, make_device(make_copy({"a=1"}, nor ? 0 : 1))});
        ASSERT_EQ(hs_env_load(), 0) << c.name;
        ASSERT_EQ(env::state().current_copy, 1) << c.name;
        const std::string failed = std::string(c.err) + "Error: can't write fw_env to flash\n";
        EXPECT_EQ(stderr_of([] { EXPECT_EQ(hs_setenv("a", "2"), -1); }), failed) << c.name;
        const std::string saved2 = cam.device(2);
        EXPECT_TRUE(crc_good(saved2)) << c.name;
        EXPECT_EQ(entries_of(saved2), std::vector<std::string>{"a=2"}) << c.name;
        EXPECT_EQ(stderr_of([] { EXPECT_EQ(hs_setenv("a", "3"), -1); }), failed) << c.name;
        EXPECT_EQ(cam.device(2), saved2) << c.name;
        hs_env_free();

        // Powered on again with the fault gone, the copy written by the first save loads.
        Camera healed({c.type, cam.device(1)}, {c.type, cam.device(2)});
        ASSERT_EQ(hs_env_load(), 0) << c.name;
        EXPECT_STREQ(hs_getenv("a"), "2") << c.name;
        hs_env_free();
    }
}

}  // namespace
}  // namespace env_test
