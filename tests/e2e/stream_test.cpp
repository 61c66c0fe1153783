// The streaming install end to end on update-sim: `update --stream` with the image on
// standard input, then `update --activate`, against `-u` of the same image on a twin camera;
// streams cut short, tampered with or laid out out of order; and what --activate refuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "sim/camera/camera.h"
#include "support/camera.h"
#include "support/image.h"
#include "support/keys.h"
#include "support/run.h"

namespace ts = testing_support;

namespace {

constexpr const char* kImagePath = "dev/shm/updateFM.bin";
constexpr size_t kHeader = 2048;

ts::RunResult camera_sim(const std::string& what, const std::string& root) {
    return ts::run({ts::camera_sim_exe(), what, root});
}

// The entries of the environment copy the boot loader takes (the lines after the copies'
// states).
std::string env_entries(const std::string& root) {
    const std::string out = camera_sim("env", root).out;
    const size_t at = out.find("\n", out.find("copy2:"));
    return at == std::string::npos ? out : out.substr(at + 1);
}

class Stream : public testing::Test {
  protected:
    void SetUp() override {
        if (!TESTS_CAN_SPAWN) {
            GTEST_SKIP() << NO_SPAWN_REASON;
        }
        work_ = ts::make_temp_dir();
        key_ = ts::make_test_key(work_, "maker", 1);
    }

    // cmd, ker, fs, tool and, with_boot_loader, a newer boot loader of the camera's
    // variant, each off a page size, passing a stock camera's gate.
    std::string pack(bool with_boot_loader, const std::string& sign_key = "") {
        const DateWord date = ts::kPassingFsDate;
        const VersionWord v = ts::kPassingFsVersion;
        std::vector<ts::TestComponent> parts = {{kCompCmd, ts::pattern_bytes(3000, 1), v, date},
                                                {kCompKer, ts::pattern_bytes(150000, 2), v, date},
                                                {kCompFs, ts::pattern_bytes(400000, 3), v, date},
                                                {kCompTool, ts::pattern_bytes(1000, 4), v, date}};
        if (with_boot_loader) {
            parts.push_back({kCompBld, ts::pattern_bytes(70000, 5), 0x2b000106, date});
        }
        return ts::build_image(work_, parts, 0, sign_key);
    }

    std::string camera(const CameraOptions& options = {}) {
        const std::string root = ts::make_temp_dir() + "/camera";
        EXPECT_EQ(camera_init(root, options), 0);
        return root;
    }

    // Runs update-sim with the bytes on standard input.
    ts::RunResult stream(const std::string& root, const std::string& bytes,
                         const std::vector<std::string>& args = {"--stream"}) {
        const std::string path = ts::make_temp_dir() + "/in.bin";
        ts::write_file(path, bytes);
        return ts::update_sim_stdin(root, args, path);
    }

    std::string work_;
    ts::TestKey key_;
};

// What the boot loader would start, and the slot's records as --status shows them.
std::string booted(const std::string& root) {
    return camera_sim("boot", root).out;
}

bool has_records(const std::string& root, int slot) {
    const std::string status = ts::update_sim(root, {"--status"}).out;
    return status.find("ker" + std::to_string(slot) + "_version=") != std::string::npos ||
           status.find("fs" + std::to_string(slot) + "_version=") != std::string::npos;
}

TEST_F(Stream, StreamThenActivateLeavesWhatTheUpdateOfTheSameImageLeaves) {
    struct Case {
        std::string name;
        bool sign;
        bool boot_loader;
        std::vector<std::pair<int, std::vector<unsigned>>> bad;
        std::string worn;  // mtd6's fail list: a block of fs2 that wears out
        bool together;     // --stream --activate in one run
        std::vector<std::pair<std::string, std::string>> set = {};  // extra variables
    };
    const std::vector<Case> cases = {
        {"unsigned, kernel and file system", false, false, {}, "", false},
        {"unsigned with a boot loader, in one run", false, true, {}, "", true},
        {"signed with a boot loader", true, true, {}, "", false},
        {"signed, bad blocks in ker2 and fs2", true, false, {{4, {1}}, {6, {0, 2}}}, "", true},
        {"unsigned, a page of fs2 that no longer programs", false, false, {}, "write:70", false},
        {"a boot loader that counts boots: the activation starts the trial",
         false,
         false,
         {},
         "",
         false,
         {{"bootlimit", "3"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = pack(c.boot_loader, c.sign ? key_.secret_file : "");
        CameraOptions options;
        options.bad = c.bad;
        options.set = c.set;
        const std::string by_file = camera(options);
        const std::string by_stream = camera(options);
        for (const std::string& root : {by_file, by_stream}) {
            if (c.sign) {
                ts::install_key_file(root, "maker.pub", key_.public_text);
            }
            if (!c.worn.empty()) {
                ts::write_file(root + "/dev/mtd6.conf",
                               ts::read_file(root + "/dev/mtd6.conf") + "fail=" + c.worn + "\n");
            }
        }
        ts::write_file(by_file + "/" + kImagePath, image);
        ts::RunResult u = ts::update_sim(by_file, {"-u"});
        ASSERT_EQ(u.status, 0) << u.err;

        ts::RunResult s = stream(by_stream, image,
                                 c.together ? std::vector<std::string>{"--stream", "--activate"}
                                            : std::vector<std::string>{"--stream"});
        ASSERT_EQ(s.status, 0) << s.err;
        EXPECT_NE(s.out.find("Slot 2 holds the verified install"), std::string::npos) << s.out;
        if (!c.together) {
            // Installed, not switched: the running slot boots, the install waits.
            EXPECT_EQ(booted(by_stream), "boot: kernel ker1 rootfs fs1\n");
            const std::string status = ts::update_sim(by_stream, {"--status"}).out;
            EXPECT_NE(status.find("next_slot=1\npending_slot=2\n"), std::string::npos) << status;
            ts::RunResult a = ts::update_sim(by_stream, {"--activate"});
            ASSERT_EQ(a.status, 0) << a.err;
            EXPECT_EQ(a.out,
                      "Activate the install of slot 2\n  current is fs1 \n  current is ker1 \n"
                      "Slot 2 boots next\n");
        }
        // Both boot the new slot (a counting boot loader counting its first start).
        const std::string boot = booted(by_stream);
        EXPECT_EQ(boot, booted(by_file));
        EXPECT_NE(boot.find("boot: kernel ker2 rootfs fs2\n"), std::string::npos) << boot;
        EXPECT_EQ(ts::update_sim(by_stream, {"--status"}).out.find("pending_slot"),
                  std::string::npos);
        // Every partition but the environment's holds the same bytes; the environment the
        // same entries (its copies' counters count the saves).
        const std::vector<std::string> a = ts::partition_bytes(by_file);
        const std::vector<std::string> b = ts::partition_bytes(by_stream);
        for (size_t mtd = 0; mtd < a.size(); ++mtd) {
            if (mtd != 1 && mtd != 2) {
                EXPECT_TRUE(a[mtd] == b[mtd]) << "mtd" << mtd;
            }
        }
        EXPECT_EQ(env_entries(by_stream), env_entries(by_file));
        EXPECT_EQ(ts::read_file(by_stream + "/dev/mtd6.conf"),
                  ts::read_file(by_file + "/dev/mtd6.conf"));
        EXPECT_EQ(ts::read_file(by_stream + "/mnt/nand/riz2/FYI_config.bin"),
                  ts::read_file(by_file + "/mnt/nand/riz2/FYI_config.bin"));
    }
}

TEST_F(Stream, AStreamCutShortOrNotAnImageLeavesTheRunningSlotAndNoRecordsThenAFullOneInstalls) {
    const std::string image = pack(true, key_.secret_file);
    const uint32_t ker = ts::le32_at(image, ts::entry_at(kCompKer, ts::kEntryOffset));
    const uint32_t fs = ts::le32_at(image, ts::entry_at(kCompFs, ts::kEntryOffset));
    const uint32_t bld = ts::le32_at(image, ts::entry_at(kCompBld, ts::kEntryOffset));
    const uint32_t tool = ts::le32_at(image, ts::entry_at(kCompTool, ts::kEntryOffset));
    struct Case {
        std::string name;
        size_t length;
        int status;
        std::string err;  // the end of standard error (the result log's text follows it)
    };
    const std::vector<Case> cases = {
        {"nothing", 0, 234, "inside the 2048-byte header: not an upgrade image, nothing written\n"},
        {"inside the header", 1000, 234,
         "Error: standard input ended after 1000 bytes, inside "
         "the 2048-byte header: not an upgrade image, nothing "
         "written\n"},
        {"inside the boot loader", bld + 5000, 233, "inside bld: nothing recorded\n"},
        {"inside the kernel, at a page's end", ker + 8 * 2048, 11, "read file return 0 size!\n"},
        {"inside the kernel, inside a page", ker + 8 * 2048 + 7, 9,
         "File I/O error on input file.\n"},
        {"inside the file system", fs + 100000, 9, "File I/O error on input file.\n"},
        {"inside the configuration blob", tool + 10, 233, "inside tool: nothing recorded\n"},
        {"inside the trailer", image.size() - 50, 216,
         "Image stdin is not signed: this camera takes signed images only\n"},
    };
    const std::string root = camera();
    ts::install_key_file(root, "maker.pub", key_.public_text);
    const std::string uboot = ts::read_file(root + "/dev/mtd0");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ts::RunResult r = stream(root, image.substr(0, c.length));
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(booted(root), "boot: kernel ker1 rootfs fs1\n");
        EXPECT_FALSE(has_records(root, 2));
        EXPECT_TRUE(ts::read_file(root + "/dev/mtd0") == uboot);
        EXPECT_FALSE(ts::file_exists(root + "/mnt/nand/riz2/FYI_config.bin"));
        EXPECT_EQ(ts::update_sim(root, {"--activate"}).status, 232);
    }
    // Standard input that fails to read (a folder: EISDIR).
    ts::RunResult failing = ts::update_sim_stdin(root, {"--stream"}, ts::make_temp_dir());
    EXPECT_EQ(failing.status, 234);
    EXPECT_NE(failing.err.find("read standard input: Is a directory\nError: standard input "
                               "failed after 0 bytes, inside the 2048-byte header"),
              std::string::npos)
        << failing.err;
    ts::RunResult r = stream(root, image, {"--stream", "--activate"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(booted(root), "boot: kernel ker2 rootfs fs2\n");
}

TEST_F(Stream, WithAKeyATamperedOrUnsignedStreamNeverGetsRecordsNorReachesUboot) {
    const std::string good = pack(true, key_.secret_file);
    const uint32_t ker = ts::le32_at(good, ts::entry_at(kCompKer, ts::kEntryOffset));
    const uint32_t bld = ts::le32_at(good, ts::entry_at(kCompBld, ts::kEntryOffset));
    auto edited = [&](size_t at, bool keep_crc) {
        std::string i = good;
        i[at] ^= 0x01;
        if (keep_crc) {
            ts::keep_crc(good, i, at + 4);
        }
        return i;
    };
    struct Case {
        std::string name;
        std::string image;
        int status;
    };
    const std::vector<Case> cases = {
        {"unsigned", pack(true), 216},
        {"a reserved header byte changed", edited(1000, false), 213},
        {"a kernel byte changed, its CRC-32 kept", edited(ker + 100, true), 213},
        {"a boot loader byte changed, its CRC-32 kept", edited(bld + 100, true), 213},
        {"a byte of the trailer's signature changed", edited(good.size() - 60, false), 213},
        {"a kernel byte changed", edited(ker + 100, false), 254},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root = camera();
        ts::install_key_file(root, "maker.pub", key_.public_text);
        const std::string uboot = ts::read_file(root + "/dev/mtd0");
        ts::RunResult r = stream(root, c.image, {"--stream", "--activate"});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(booted(root), "boot: kernel ker1 rootfs fs1\n");
        EXPECT_FALSE(has_records(root, 2));
        EXPECT_TRUE(ts::read_file(root + "/dev/mtd0") == uboot);
        EXPECT_FALSE(ts::file_exists(root + "/mnt/nand/riz2/FYI_config.bin"));
    }
}

TEST_F(Stream, ATerminalOnStandardInputIsRefusedBeforeAnythingIsWritten) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string terminal = ::ptsname(master);
    const std::string root = camera();
    const std::vector<std::string> before = ts::partition_bytes(root);
    ts::RunResult r = ts::update_sim_stdin(root, {"--stream"}, terminal);
    ::close(master);
    EXPECT_EQ(r.status, 234);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "Error: standard input is a terminal: --stream reads an upgrade image from it "
              "(update --stream < updateFM.bin): nothing written\nno image on standard input!\n");
    EXPECT_EQ(ts::changed_partitions(root, before), "");
}

TEST_F(Stream, ComponentsThatOverlapOrGoBackAreRefusedBeforeAnythingIsWritten) {
    const std::string good = pack(false);
    const uint32_t ker = ts::le32_at(good, ts::entry_at(kCompKer, ts::kEntryOffset));
    const uint32_t fs = ts::le32_at(good, ts::entry_at(kCompFs, ts::kEntryOffset));
    std::string overlapping = good;
    ts::set_le32_at(overlapping, ts::entry_at(kCompFs, ts::kEntryOffset), ker + 2048);
    std::string back = good;  // fs before ker: the stream would have to go back
    ts::set_le32_at(back, ts::entry_at(kCompKer, ts::kEntryOffset), fs);
    ts::set_le32_at(back, ts::entry_at(kCompFs, ts::kEntryOffset), ker);
    for (const std::string& image : {overlapping, back}) {
        const std::string root = camera();
        const std::vector<std::string> before = ts::partition_bytes(root);
        ts::RunResult r = stream(root, image);
        EXPECT_EQ(r.status, 234);
        EXPECT_NE(r.err.find("a stream is read in one pass, its components must follow each "
                             "other: nothing written\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(ts::changed_partitions(root, before), "");
    }
}

TEST_F(Stream, AnOpenBootTrialRefusesTheStreamAndTheActivationAsItRefusesTheUpdate) {
    CameraOptions options;
    options.set = {{"bootlimit", "3"}, {"upgrade_available", "1"}};
    const std::string root = camera(options);
    const std::vector<std::string> before = ts::partition_bytes(root);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--stream"}, std::vector<std::string>{"--activate"}}) {
        ts::RunResult r = stream(root, pack(false), args);
        EXPECT_EQ(r.status, 235) << args[0];
        EXPECT_NE(r.err.find("Error: a boot trial is open"), std::string::npos) << r.err;
    }
    EXPECT_EQ(ts::changed_partitions(root, before), "");
}

TEST_F(Stream, ActivateRefusesWithoutAnInstallOrAfterTheSlotChanged) {
    const std::string image = pack(false);
    const std::string no_install = "Error: no complete install awaits --activate";
    struct Case {
        std::string name;
        std::vector<std::vector<std::string>> after;  // update-sim runs after the stream
        std::string err;
    };
    const std::vector<Case> cases = {
        {"switched to with --next-slot", {{"--next-slot", "2"}, {"--next-slot", "1"}}, no_install},
        {"switched back with -S", {{"-S", "1"}}, no_install},
        {"written again by -u", {{"-u"}, {"--next-slot", "1"}}, no_install},
        {"activated already", {{"--activate"}}, no_install},
    };
    {
        const std::string root = camera();
        ts::RunResult r = ts::update_sim(root, {"--activate"});
        EXPECT_EQ(r.status, 232);
        EXPECT_NE(r.err.find(no_install), std::string::npos) << r.err;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root = camera();
        ts::write_file(root + "/" + kImagePath, image);
        ASSERT_EQ(stream(root, image).status, 0);
        for (const auto& args : c.after) {
            ASSERT_EQ(ts::update_sim(root, args).status, 0) << args[0];
        }
        const std::vector<std::string> before = ts::partition_bytes(root);
        ts::RunResult r = ts::update_sim(root, {"--activate"});
        EXPECT_EQ(r.status, 232);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        // Nothing but the result log is written.
        EXPECT_EQ(ts::changed_partitions(root, before), "");
    }
    // A later stream into the slot that is cut short: the slot has no install any more.
    const std::string root = camera();
    ASSERT_EQ(stream(root, image).status, 0);
    const uint32_t fs = ts::le32_at(image, ts::entry_at(kCompFs, ts::kEntryOffset));
    EXPECT_EQ(stream(root, image.substr(0, fs + 4096)).status, 11);
    ts::RunResult r = ts::update_sim(root, {"--activate"});
    EXPECT_EQ(r.status, 232);
    EXPECT_NE(r.err.find(no_install), std::string::npos) << r.err;
    EXPECT_EQ(booted(root), "boot: kernel ker1 rootfs fs1\n");
}

}  // namespace
