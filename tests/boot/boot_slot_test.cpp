#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "boot/boot_slot.h"
#include "boot_fixture.h"
#include "support/camera.h"
#include "support/run.h"

namespace {

const std::string kStockArgs =
    "mem=256M console=ttyAMA0,115200 ubi.mtd=fs1 root=ubi0:rootfs rw rootfstype=ubifs "
    "init=/linuxrc";
const std::string kFallbackFs2 =
    "mem=256M console=ttyAMA0,115200 ubi.mtd=fs2 root=ubi0:rootfs rw rootfstype=ubifs "
    "init=/linuxrc";

class RunningSlot : public BootCamera {};

TEST_F(RunningSlot, ComesFromTheKernelCommandLine) {
    struct {
        const char* cmdline;
        Slot slot;
    } cases[] = {
        {"mem=256M ubi.mtd=fs2 root=ubi0:rootfs\n", 2},
        {"mem=256M ubi.mtd=fs1 root=ubi0:rootfs\n", 1},
        {"root=/dev/nfs nfsroot=10.0.0.1:/srv\n", -1},
        {"ubi.mtd=fs2 ubi.mtd=fs1", 1},
        {"ubi.mtd=fs3", -1},
        {"", -1},
    };
    make();
    for (const auto& c : cases) {
        testing_support::write_file(path("proc/cmdline"), c.cmdline);
        EXPECT_EQ(get_running_slot(), c.slot) << c.cmdline;
    }
    // Only the first 1024 bytes count.
    testing_support::write_file(path("proc/cmdline"), std::string(1014, 'a') + "ubi.mtd=fs2");
    EXPECT_EQ(get_running_slot(), -1);
}

// A command line that is missing, or no regular file (a FIFO's open would wait for a
// writer for ever), is reported and names no slot.
TEST_F(RunningSlot, MissingCommandLineIsReported) {
    make();
    const std::string cmdline = path("proc/cmdline");
    struct {
        const char* name;
        int (*make)(const char* path);
        int error;
    } cases[] = {
        {"missing", [](const char*) { return 0; }, ENOENT},
        {"a FIFO", [](const char* p) { return ::mkfifo(p, 0644); }, EINVAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(cmdline.c_str());
        ASSERT_EQ(c.make(cmdline.c_str()), 0);
        const testing_support::HangGuard guard(10);
        testing::internal::CaptureStderr();
        EXPECT_EQ(get_running_slot(), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string("open /proc/cmdline: ") + strerror(c.error) + "\n");
    }
}

struct SlotCase {
    const char* name;
    std::string bootargs, bootcmd;
    int slot;
    int result;
    std::string want_bootargs, want_bootcmd;  // on flash afterwards
    std::string want_err;
};

std::string long_text(size_t length, const std::string& tail) {
    return std::string(length - tail.size(), 'x') + tail;
}

const SlotCase kSlotCases[] = {
    {"slot 1 to 2", kStockArgs, "nand read 0x42000000 ker1 0x800000; bootm", 2, 0, kFallbackFs2,
     "nand read 0x42000000 ker2 0x800000; bootm", ""},
    {"slot 2 to 1", kFallbackFs2, "nand read ker2", 1, 0, kStockArgs, "nand read ker1", ""},
    // Every kernel name and every root file-system word; no other "=fs".
    {"one slot, wholly", "ubi.mtd=fs2 recovery=fs2", "echo ker2; nand read ker2", 1, 0,
     "ubi.mtd=fs1 recovery=fs2", "echo ker1; nand read ker1", ""},
    {"bootcmd naming both slots", kStockArgs, "nand read ker1; nand read ker2", 2, -1, kStockArgs,
     "nand read ker1; nand read ker2",
     "Error: bootcmd loads kernels of both slots (ker1 and ker2): it is left as it is\n"},
    {"bootargs naming both slots", "ubi.mtd=fs1 ubi.mtd=fs2", "nand read ker1", 2, -1,
     "ubi.mtd=fs1 ubi.mtd=fs2", "nand read ker1",
     "Error: bootargs names the root file systems of both slots (ubi.mtd=fs1 and ubi.mtd=fs2): "
     "it is left as it is\n"},
    {"whatever follows the fs marker", "ubi.mtd=fsX", "ker1", 2, 0, "ubi.mtd=fs2", "ker2", ""},
    {"fs marker at the end gets the digit", "ubi.mtd=fs", "nand read ker1", 2, 0, "ubi.mtd=fs2",
     "nand read ker2", ""},
    // The kernel is a word of its own, ker1 or ker2: not "ker" inside a longer word.
    {"a longer word before the kernel", kStockArgs, "setenv kernel_addr 1; nand read ker1", 2, 0,
     kFallbackFs2, "setenv kernel_addr 1; nand read ker2", ""},
    {"no kernel of a slot", kStockArgs, "nand read kerX", 2, -1, kStockArgs, "nand read kerX",
     "Can't find kernel partition!\n"},
    {"kernel marker at the end", kStockArgs, "nand read ker", 2, -1, kStockArgs, "nand read ker",
     "Can't find kernel partition!\n"},
    {"no root file system: fallback", "root=/dev/nfs nfsroot=10.0.0.1:/srv ip=dhcp",
     "nand read ker1", 2, 0, kFallbackFs2, "nand read ker2", ""},
    {"no kernel", kStockArgs, "bootm 0x42000000", 2, -1, kStockArgs, "bootm 0x42000000",
     "Can't find kernel partition!\n"},
    {"marker ends a 511-character bootcmd", kStockArgs, long_text(511, " ker"), 2, -1, kStockArgs,
     long_text(511, " ker"), "Can't find kernel partition!\n"},
    {"marker ends a 511-character bootargs", long_text(511, " ubi.mtd=fs"), "ker1", 2, -1,
     long_text(511, " ubi.mtd=fs"), "ker1",
     "Error: bootargs ends with \"=fs\" at 511 characters, no room for the slot digit: it is "
     "left as it is\n"},
    {"marker before the end of a 511-character text", long_text(511, " ubi.mtd=fs1"),
     long_text(511, " ker1"), 2, 0, long_text(511, " ubi.mtd=fs2"), long_text(511, " ker2"), ""},
    {"bootargs of 512 characters", "ubi.mtd=fs1 " + std::string(500, 'a'), "ker1", 2, -1,
     "ubi.mtd=fs1 " + std::string(500, 'a'), "ker1",
     "Error: bootargs is longer than 511 characters, it is left as it is\n"},
    {"bootcmd of 600 characters", kStockArgs, "ker1 " + std::string(595, 'c'), 2, -1, kStockArgs,
     "ker1 " + std::string(595, 'c'),
     "Error: bootcmd is longer than 511 characters, it is left as it is\n"},
};

class BootSlot : public BootCamera {};

TEST_F(BootSlot, EditsBothTextsOrNothing) {
    for (const auto& c : kSlotCases) {
        SCOPED_TRACE(c.name);
        CameraOptions o;
        o.set = {{"bootargs", c.bootargs}, {"bootcmd", c.bootcmd}};
        make(o);
        const std::string mtd1 = flash(1), mtd2 = flash(2);
        testing::internal::CaptureStderr();
        EXPECT_EQ(set_boot_slot(c.slot), c.result);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.want_err);
        if (c.result != 0) {
            EXPECT_TRUE(flash(1) == mtd1 && flash(2) == mtd2) << "flash changed";
        }
        reload();
        EXPECT_EQ(value_or_none(hs_getenv("bootargs")), c.want_bootargs);
        EXPECT_EQ(value_or_none(hs_getenv("bootcmd")), c.want_bootcmd);
        hs_env_free();
    }
}

class SwitchSystem : public BootCamera {};

TEST_F(SwitchSystem, AnnouncesWaitsAndReboots) {
    CameraOptions o;
    o.slot = 2;
    // Slot 1 holds a whole older firmware.
    o.set = {{"ker1", "name:ker1\tver:0x2b070040\tsize:2048\tdate:0x07e70101 "},
             {"fs1", "name:fs1\tver:0x2b070040\tsize:2048\tdate:0x07e70101 "}};
    make(o);
    testing_support::write_device(3, 0, std::string(2048, 'K'));
    testing::internal::CaptureStdout();
    EXPECT_EQ(switch_system(1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\tFilesys will switch to fs1 after reboot!\n");
    EXPECT_EQ(sim::clock_us(), 3000000u);
    std::string events = testing_support::read_file(path("sim/events"));
    EXPECT_NE(events.find("sleep 3\nreboot\n"), std::string::npos) << events;
    reload();
    EXPECT_EQ(value_or_none(hs_getenv("bootargs")), kStockArgs);
}

TEST_F(SwitchSystem, RefusesWithoutTouchingAnything) {
    struct {
        unsigned long slot;
        std::string bootcmd;
        std::string err;
    } cases[] = {
        {0, "nand read ker1", "Unknown fs index, please choose 1 or 2\n"},
        {3, "nand read ker1", "Unknown fs index, please choose 1 or 2\n"},
        {1, "bootm", "Can't find kernel partition!\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err + std::to_string(c.slot));
        CameraOptions o;
        o.set = {{"bootcmd", c.bootcmd}};
        make(o);
        const std::string mtd1 = flash(1), mtd2 = flash(2);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(switch_system(c.slot), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_TRUE(flash(1) == mtd1 && flash(2) == mtd2) << "flash changed";
        EXPECT_EQ(sim::clock_us(), 0u);
        EXPECT_EQ(testing_support::read_file(path("sim/events")).find("reboot"), std::string::npos);
        hs_env_free();
    }
}

// A switch to the slot that is not running needs a whole firmware there: both records
// (a run removes them before it erases the slot) and a kernel partition that holds data
// in its first good block. Refused with nothing saved and no reboot; the running slot can
// always be chosen.
TEST_F(SwitchSystem, RefusesASlotThatCannotBoot) {
    const std::string ker2 = "name:ker2\tver:0x2b070051\tsize:6144\tdate:0x07e80214 ";
    const std::string fs2 = "name:fs2\tver:0x2b070051\tsize:12288\tdate:0x07e80214 ";
    const std::string block(128 * 1024, '\xff');
    const std::string kernel = std::string(2048, 'K') + block.substr(2048);
    struct Case {
        const char* name;
        unsigned long slot;
        std::vector<std::pair<std::string, std::string>> set;
        std::vector<int> bad;   // bad blocks of ker2
        std::string ker2_head;  // the first two blocks of ker2; empty: as made (erased)
        std::string err;        // empty: switched
    } cases[] = {
        {"slot 2 never written",
         2,
         {},
         {},
         "",
         "Error: ker2 has no record: slot 2 was never written whole, it is not switched to\n"},
        {"fs2 record missing after a failed write",
         2,
         {{"ker2", ker2}},
         {},
         kernel + block,
         "Error: fs2 has no record: slot 2 was never written whole, it is not switched to\n"},
        {"an emptied record",
         2,
         {{"ker2", ""}, {"fs2", fs2}},
         {},
         kernel + block,
         "Error: ker2 has no record: slot 2 was never written whole, it is not switched to\n"},
        {"records of an erased kernel",
         2,
         {{"ker2", ker2}, {"fs2", fs2}},
         {},
         "",
         "Error: ker2 on /dev/mtd4 reads as erased: slot 2 has no kernel, it is not switched "
         "to\n"},
        {"data only in a bad block",
         2,
         {{"ker2", ker2}, {"fs2", fs2}},
         {0},
         kernel + block,
         "Error: ker2 on /dev/mtd4 reads as erased: slot 2 has no kernel, it is not switched "
         "to\n"},
        {"whole slot 2", 2, {{"ker2", ker2}, {"fs2", fs2}}, {}, kernel + block, ""},
        {"kernel after a bad first block",
         2,
         {{"ker2", ker2}, {"fs2", fs2}},
         {0},
         block + kernel,
         ""},
        {"the running slot, whatever its kernel holds", 1, {{"ker1", ""}}, {}, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CameraOptions o;
        o.set = c.set;
        if (!c.bad.empty()) {
            o.bad = {{4, {unsigned(c.bad[0])}}};
        }
        make(o);
        if (!c.ker2_head.empty()) {
            testing_support::write_device(4, 0, c.ker2_head);
        }
        if (c.slot == 1) {
            testing_support::write_device(3, 0, block);
        }
        const std::string mtd1 = flash(1), mtd2 = flash(2), mtd4 = flash(4);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int result = switch_system(c.slot);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(flash(4), mtd4);
        const std::string events = testing_support::read_file(path("sim/events"));
        if (c.err.empty()) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(out,
                      "\tFilesys will switch to fs" + std::to_string(c.slot) + " after reboot!\n");
            EXPECT_NE(events.find("reboot"), std::string::npos);
            reload();
            EXPECT_NE(value_or_none(hs_getenv("bootcmd")).find("ker" + std::to_string(c.slot)),
                      std::string::npos);
        } else {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(out, "");
            EXPECT_TRUE(flash(1) == mtd1 && flash(2) == mtd2) << "flash changed";
            EXPECT_EQ(sim::clock_us(), 0u);
            EXPECT_EQ(events.find("reboot"), std::string::npos);
        }
        hs_env_free();
    }
}

}  // namespace
