// Loading: which copy is taken, the default environment, and every load failure.
#include <gtest/gtest.h>

#include <cstring>

#include "env/env.h"
#include "env/env_store.h"
#include "env_fixture.h"
#include "sim/sim.h"

namespace env_test {
namespace {

struct RuleCase {
    const char* name;
    uint8_t a;
    uint8_t b;
    int expected;
};

TEST(EnvFlagRule, ActiveObsoleteOnNor) {
    const RuleCase cases[] = {
        {"active then obsolete", 1, 0, 1}, {"obsolete then active", 0, 1, 2},
        {"both active", 1, 1, 1},          {"both obsolete", 0, 0, 1},
        {"first erased", 0xFF, 0, 1},      {"second erased", 0, 0xFF, 2},
        {"both erased", 0xFF, 0xFF, 1},    {"other values", 2, 3, 1},
        {"active and erased", 1, 0xFF, 2}, {"erased and active", 0xFF, 1, 1},
    };
    for (const RuleCase& c : cases) {
        EXPECT_EQ(env::choose_copy(1, true, true, c.a, c.b), c.expected) << c.name;
    }
}

TEST(EnvFlagRule, CounterOnNand) {
    const RuleCase cases[] = {
        {"second newer", 5, 6, 2},
        {"first newer", 6, 5, 1},
        {"equal", 7, 7, 1},
        {"wrapped to second", 255, 0, 2},
        {"wrapped to first", 0, 255, 1},
        {"far apart", 3, 200, 2},
        {"254 and 255", 254, 255, 2},
        {"1 and 0", 1, 0, 1},
    };
    for (const RuleCase& c : cases) {
        EXPECT_EQ(env::choose_copy(2, true, true, c.a, c.b), c.expected) << c.name;
    }
}

// A camera whose copies say which one they are in "who", with another common entry.
Device nand_copy(int who, uint8_t flag, bool good) {
    return {"nand",
            make_device(make_copy({"bootdelay=3", "who=" + std::to_string(who)}, flag, good))};
}

TEST(EnvLoad, ChoosesTheCopyByCrcThenFlags) {
    struct Case {
        const char* name;
        std::string type;
        bool good1, good2;
        uint8_t flag1, flag2;
        int expected;
    } cases[] = {
        {"only copy 1 good", "nand", true, false, 1, 9, 1},
        {"only copy 2 good, its flag older", "nand", false, true, 9, 1, 2},
        {"both good, NAND counter", "nand", true, true, 5, 6, 2},
        {"both good, NAND wrap", "nand", true, true, 0, 255, 1},
        {"both good, NOR obsolete first", "nor", true, true, 0, 1, 2},
        {"only copy 2 good on NOR, obsolete", "nor", false, true, 1, 0, 2},
    };
    for (const Case& c : cases) {
        Device d1{c.type, make_device(make_copy({"who=1"}, c.flag1, c.good1))};
        Device d2{c.type, make_device(make_copy({"who=2"}, c.flag2, c.good2))};
        Camera cam(d1, d2);
        std::string err = stderr_of([] { EXPECT_EQ(hs_env_load(), 0); });
        EXPECT_EQ(err, "") << c.name;
        ASSERT_NE(hs_getenv("who"), nullptr) << c.name;
        EXPECT_EQ(hs_getenv("who")[0] - '0', c.expected) << c.name;
        const EnvState st = env::state();
        EXPECT_EQ(st.current_copy, c.expected) << c.name;
        EXPECT_EQ(st.flag_rule, c.type == "nor" ? 1 : 2) << c.name;
        EXPECT_FALSE(st.default_env) << c.name;
        EXPECT_EQ(st.copy[0].crc_good, c.good1) << c.name;
        EXPECT_EQ(st.copy[1].flag, c.flag2) << c.name;
        hs_env_free();
    }
}

TEST(EnvLoad, BothCrcsBadGivesTheDefaultInCopyOnesBuffer) {
    // Copy 1 holds recognisable bytes past the default's 180, which must stay as read.
    Camera cam({"nand", make_device(make_copy({"who=1"}, 0x10, false, 'Z'))},
               {"nand", make_device(make_copy({"who=2"}, 0x40, false))});
    std::string err = stderr_of([] { EXPECT_EQ(hs_env_load(), 0); });
    EXPECT_EQ(err, "Warning: Bad CRC, using default environment\n");
    ASSERT_NE(hs_getenv("bootdelay"), nullptr);
    EXPECT_STREQ(hs_getenv("bootdelay"), "5");
    EXPECT_STREQ(hs_getenv("baudrate"), "115200");
    EXPECT_EQ(hs_getenv("who"), nullptr);
    EXPECT_EQ(env::state().current_copy, 1);
    EXPECT_TRUE(env::state().default_env);

    const uint8_t* image = env_store().image.get();
    const std::string data(reinterpret_cast<const char*>(image) + 5, kCopy - 5);
    EXPECT_EQ(data.substr(0, 180), std::string(reinterpret_cast<const char*>(kEnvDefault), 180));
    EXPECT_EQ(data.substr(180), std::string(kCopy - 5 - 180, 'Z'));
    EXPECT_EQ(image[4], 0x10);

    // Copy 1 is current, so copy 2 is written first, with the lower counter.
    EXPECT_EQ(hs_setenv("sn", "A1"), 0);
    const std::string c1 = cam.device(1);
    const std::string c2 = cam.device(2);
    EXPECT_TRUE(crc_good(c1));
    EXPECT_EQ(flag_of(c2), 0x11);
    EXPECT_EQ(flag_of(c1), 0x12);
    const std::vector<std::string> expected = {
        "bootcmd=bootp; setenv bootargs root=/dev/nfs nfsroot=${serverip}:${rootpath} "
        "ip=${ipaddr}:${serverip}:${gatewayip}:${netmask}:${hostname}::off; bootm",
        "bootdelay=5", "baudrate=115200", "sn=A1"};
    EXPECT_EQ(entries_of(c1), expected);
    EXPECT_EQ(c2.substr(0, kCopy), c1.substr(0, 4) + char(0x11) + c1.substr(5, kCopy - 5));
    hs_env_free();
}

TEST(EnvLoad, FailuresReportAndLeaveNoImage) {
    const Device good = nand_copy(1, 1, true);
    Device small_bad_first = good;
    small_bad_first.extra_conf = "bad=0";
    Device big_bad_first{"nand", make_device(make_copy({"who=1"}, 1), 2 * kBlock), "bad=0"};
    struct Case {
        const char* name;
        Device d1, d2;
        const char* err;
    } cases[] = {
        {"second node missing", good, Device::absent(),
         "Cannot access MTD device /dev/mtd2: No such file or directory\n"},
        {"NAND and NOR", good, Device{"nor", good.bytes}, "Incompatible flash types!\n"},
        {"NOR and NAND", Device{"nor", good.bytes}, good, "Incompatible flash types!\n"},
        {"unsupported type", Device{"1", good.bytes}, good, "Unsupported flash type 1\n"},
        {"info request fails", Device{"nand", good.bytes, "fail=getinfo"}, good,
         "Cannot get MTD information: Input/output error\n"},
        {"open fails, other copy good", good, Device{"nand", good.bytes, "fail=open"},
         "Can't open /dev/mtd2: Input/output error\n"},
        {"read fails", Device{"nand", good.bytes, "fail=read"}, good,
         "Read error on /dev/mtd1: Input/output error\n"},
        {"device shorter than a copy", Device{"nand", good.bytes.substr(0, 0x20000)}, good,
         "Read error on /dev/mtd1: Input/output error\n"},
        {"bad first block, partition ends there", small_bad_first, good,
         "Cannot read bad block mark: Invalid argument\n"},
        {"bad first block, more blocks follow", big_bad_first, good,
         "Too few good blocks within range\n"},
        {"close fails", Device{"nand", good.bytes, "fail=close"}, good,
         "I/O error on /dev/mtd1: Input/output error\n"},
    };
    for (const Case& c : cases) {
        Camera cam(c.d1, c.d2);
        const std::string before1 = cam.device(1);
        const std::string before2 = cam.device(2);
        std::string err = stderr_of([] { EXPECT_EQ(hs_env_load(), -1); });
        EXPECT_EQ(err, c.err) << c.name;
        EXPECT_EQ(env::state().current_copy, 0) << c.name;

        // Nothing loaded: lookups find nothing, and print and set refuse without writing.
        EXPECT_EQ(hs_getenv("who"), nullptr) << c.name;
        std::string out;
        err = stderr_of([&] { out = stdout_of([] { EXPECT_EQ(hs_printenv(), -1); }); });
        EXPECT_EQ(out, "") << c.name;
        EXPECT_EQ(err, "Error: environment not loaded\n") << c.name;
        err = stderr_of([] { EXPECT_EQ(hs_setenv("who", "3"), -1); });
        EXPECT_EQ(err, "Error: environment not loaded, \"who\" not set\n") << c.name;
        err = stderr_of([] { EXPECT_EQ(hs_env_save(), -1); });
        EXPECT_EQ(err, "Error: environment not loaded\n") << c.name;
        if (c.d1.present) {
            EXPECT_EQ(cam.device(1), before1) << c.name;
        }
        if (c.d2.present) {
            EXPECT_EQ(cam.device(2), before2) << c.name;
        }
    }
}

TEST(EnvLoad, ReadsOnlyTheCopies) {
    Camera cam(nand_copy(1, 1, true), nand_copy(2, 2, true));
    ASSERT_EQ(hs_env_load(), 0);
    const auto st = sim::stats();
    EXPECT_EQ(st.at("/dev/mtd1").read, kCopy);
    EXPECT_EQ(st.at("/dev/mtd2").read, kCopy);
    EXPECT_EQ(sim::flash_changes(), 0u);
    hs_env_free();
}

}  // namespace
}  // namespace env_test
