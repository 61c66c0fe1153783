// Numeric arguments, result messages, the help text and which command lines take the
// flash lock, in process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/flash_lock.h"
#include "cli/number.h"
#include "cli/plan.h"
#include "cli/result_text.h"
#include "common/result_codes.h"
#include "sim/camera/camera.h"
#include "sim/sim.h"
#include "support/run.h"

namespace ts = testing_support;

namespace {

TEST(CameraStrtoul, ConvertsAsA32BitCLibrary) {
    struct Case {
        const char* text;
        uint32_t expected;
    };
    const Case cases[] = {
        {"0", 0},
        {"300", 300},
        {"0x1000", 0x1000},
        {"0X1f", 0x1f},
        {"010", 8},     // leading 0: octal
        {"09", 0},      // 9 is no octal digit: conversion stops after the 0
        {"0x", 0},      // no hex digit: just the 0
        {"  +7", 7},    // blanks and a plus sign are taken
        {"12abc", 12},  // stops at the first non-digit
        {"abc", 0},
        {"", 0},
        {"4294967295", 0xFFFFFFFFu},
        {"4294967296", 0xFFFFFFFFu},  // above the 32-bit range: the largest value
        {"4294967297", 0xFFFFFFFFu},
        {"99999999999999999999999", 0xFFFFFFFFu},
        {"0x100000000", 0xFFFFFFFFu},
        {"-1", 0xFFFFFFFFu},  // negated modulo 2^32
        {"-2", 0xFFFFFFFEu},
        {"-4294967295", 1},  // within range, then negated
        {"-4294967296", 0xFFFFFFFFu},
        {"-0x10", 0xFFFFFFF0u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(camera_strtoul(c.text), c.expected) << '"' << c.text << '"';
    }
}

TEST(UpdateResultText, MessagesAndTheErrCodeFallback) {
    struct Case {
        int32_t code;
        const char* text;
    };
    const Case cases[] = {
        {0, "update success!\n"},
        {-1, "update faild!\n"},
        {-2, "verify update firmware faild!\n"},
        {-3, "analysis update firmware faild!\n"},
        {-4, "update ptb partition faild!\n"},
        {-5, "ErrCode(0xfffffffb) \n"},
        {-6, "update bld partition faild!\n"},
        {-7, "update hal partition faild!\n"},
        {-8, "update dsp partition faild!\n"},
        {-9, "update kernel partition faild!\n"},
        {-10, "update filesys partition faild!\n"},
        {-11, "update cmdline faild!\n"},
        {-12, "kernel 1 version mismatch!\n"},
        {-13, "kernel 2 version mismatch!\n"},
        {-14, "ddr dismatch!\n"},
        {-15, "ErrCode(0xfffffff1) \n"},
        {1, "ErrCode(0x00000001) \n"},
        {18, "ErrCode(0x00000012) \n"},
        {0xa03, "ErrCode(0x00000a03) \n"},
        {INT32_MIN, "ErrCode(0x80000000) \n"},
    };
    for (const Case& c : cases) {
        char text[256];
        format_update_result(c.code, text, sizeof text);
        EXPECT_STREQ(text, c.text) << c.code;
    }
}

TEST(Help, MatchesTheCheckedInText) {
    testing::internal::CaptureStdout();
    print_help();
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              testing_support::read_file(TEST_DATA_DIR "/help.txt"));
}

// Every option that changes flash takes the lock, what only reads does not; options after
// one the parser refuses are never run, so they ask for nothing. The parse is silent and
// leaves the command line in its order.
TEST(FlashLock, TakenByTheCommandLinesThatChangeFlash) {
    struct Case {
        std::vector<std::string> args;
        bool changes;
    };
    const Case cases[] = {
        {{}, false},
        {{"-v", "--show", "--help"}, false},
        {{"-l", "/dev/shm/image.bin"}, false},
        {{"-u"}, true},
        {{"-a"}, true},
        {{"-vu"}, true},
        {{"-S", "1"}, true},
        {{"--sn", "X"}, true},
        {{"-D", "3"}, true},
        {{"--next-slot", "2"}, true},
        {{"--commit"}, true},
        {{"-x", "-u"}, false},
        {{"-l", "--eth0_ip=10.0.0.2"}, true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words = c.args;
        words.insert(words.begin(), "update");
        std::vector<char*> argv;
        for (std::string& w : words) {
            argv.push_back(w.data());
        }
        const std::vector<char*> before = argv;
        argv.push_back(nullptr);
        std::string line;
        for (const std::string& a : c.args) {
            line += a + " ";
        }
        testing::internal::CaptureStderr();
        Plan plan;
        ASSERT_EQ(parse_command_line(int(words.size()), argv.data(), &plan), 0) << line;
        EXPECT_EQ(plan_changes_flash(plan), c.changes) << line;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << line;
        argv.pop_back();
        EXPECT_EQ(argv, before) << line << ": the command line is left in its order";
    }
}

// 236 means "another command holds the lock, try later", and only that: a /dev/mtd1 that
// cannot be opened is left to the environment's load, which fails on it and says why. The
// cases run in this order, since the lock once taken is held to the process's end.
TEST(FlashLock, BusyOnlyWhileAnotherCommandHoldsIt) {
    const std::string root = ts::make_temp_dir() + "/camera";
    ASSERT_EQ(camera_init(root, CameraOptions{}), 0);
    sim::set_root(root);
    const std::string conf = ts::read_file(root + "/dev/mtd1.conf");
    struct Case {
        const char* name;
        bool failing_open;
        bool held_elsewhere;
        int code;
        const char* err;
    } cases[] = {
        {"/dev/mtd1 failing its open", true, false, 0, ""},
        {"held by another command", false, true, codes::kFlashLockBusy,
         "Error: another command is changing the flash (it holds /dev/mtd1); gave up after "
         "10 s, try again later\n"},
        {"free", false, false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ts::write_file(root + "/dev/mtd1.conf", conf + (c.failing_open ? "fail=open\n" : ""));
        const int other = ::open((root + "/dev/mtd1").c_str(), O_RDONLY);
        ASSERT_GE(other, 0);
        if (c.held_elsewhere) {
            ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
        }
        testing::internal::CaptureStderr();
        EXPECT_EQ(take_flash_lock(), c.code);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        ::close(other);
    }
}

}  // namespace
