// The update run on a simulated camera: which partitions get which bytes, what the boot
// texts become, and which failures stop it before anything is written.
#include <gtest/gtest.h>

#include "common/result_codes.h"

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "boot/boot_slot.h"
#include "boot/part_record.h"
#include "env/env.h"
#include "sim/camera/camera.h"
#include "support/image.h"
#include "tools/pack.h"
#include "update/update.h"
#include "update_fixture.h"

using namespace update_test;
using testing_support::read_file;
using testing_support::write_file;

namespace {

constexpr const char* kImage = "/dev/shm/updateFM.bin";
constexpr VersionWord kNewVersion = 0x2b070051;
constexpr DateWord kNewDate = make_date(2024, 2, 20);
constexpr VersionWord kUbootVersion = 0x2b000105;  // the stock camera's boot loader
const char* const kMtd[kPartitionCount] = {"mtd0", "mtd1", "mtd2", "mtd3", "mtd4", "mtd5",
                                           "mtd6", "mtd7", "mtd8", "mtd9", "mtd10"};

std::string padded(const std::string& bytes, size_t align) {
    size_t n = (bytes.size() + align - 1) / align * align;
    return bytes + std::string(n - bytes.size(), '\xff');
}

// Removes the line of a partition from the camera's /proc/mtd.
void drop_mtd_line(const std::string& root, const std::string& name) {
    std::string table = read_file(root + "/proc/mtd");
    size_t at = table.find("\"" + name + "\"");
    size_t line = table.rfind('\n', at) + 1;
    table.erase(line, table.find('\n', at) + 1 - line);
    write_file(root + "/proc/mtd", table);
}

// Component contents of a test image; empty means absent.
struct Components {
    std::string bld, bld2, tool;
    std::string ker = pattern(5000, 21);
    std::string fs = pattern(12000, 22);
    VersionWord bld_version = kUbootVersion, bld2_version = kUbootVersion;
};

class UpdateRun : public testing::Test {
  protected:
    void make_camera(int slot = 1, std::vector<std::pair<std::string, std::string>> set = {}) {
        root_ = testing_support::make_temp_dir() + "/cam";
        CameraOptions options;
        options.slot = slot;
        options.set = std::move(set);
        ASSERT_EQ(camera_init(root_, options), 0);
        for (int i = 0; i < kPartitionCount; ++i) {
            before_[i] = flash(root_, kMtd[i]);
        }
        sim::set_root(root_);
    }

    void cmdline(const std::string& text) { write_file(root_ + "/proc/cmdline", text + "\n"); }

    void pack(const Components& c) {
        std::string dir = testing_support::make_temp_dir();
        PackRequest request;
        request.output = root_ + kImage;
        auto add = [&](int index, const std::string& bytes, VersionWord version) {
            if (bytes.empty()) {
                return;
            }
            std::string file = dir + "/" + kComponentNames[index];
            write_file(file, bytes);
            request.components[index] = {file, version, kNewDate};
        };
        add(kCompBld, c.bld, c.bld_version);
        add(kCompKer, c.ker, kNewVersion);
        add(kCompFs, c.fs, kNewVersion);
        add(kCompTool, c.tool, kNewVersion);
        add(kCompBld2, c.bld2, c.bld2_version);
        ASSERT_EQ(pack_image(request), 0);
        components_ = c;
    }

    Output run() {
        sim::set_root(root_);
        EXPECT_EQ(hs_env_load(), 0);
        return capture([] { return UPFW_run_update(image::Handle(kImage)); });
    }

    // The environment as the camera would now load it.
    std::string env(const char* name) {
        EXPECT_EQ(hs_env_load(), 0);
        const char* v = hs_getenv(name);
        return v == nullptr ? "<none>" : v;
    }

    std::string record(const char* name, size_t size, VersionWord version, DateWord date) {
        char s[128];
        snprintf(s, sizeof s, "name:%s\tver:0x%08x\tsize:%zu\tdate:0x%08x ", name, version, size,
                 date);
        return s;
    }

    // The first bytes of a partition against a component as it was padded into the image.
    void expect_holds(int part, const std::string& bytes, size_t align) {
        std::string want = padded(bytes, align);
        std::string dev = flash(root_, kMtd[part]);
        EXPECT_TRUE(same_bytes(dev.substr(0, want.size()), want)) << kPartitionNames[part];
        EXPECT_TRUE(
            same_bytes(dev.substr(want.size()), std::string(dev.size() - want.size(), '\xff')))
            << kPartitionNames[part];
    }

    void expect_untouched(int part) {
        EXPECT_TRUE(same_bytes(flash(root_, kMtd[part]), before_[part])) << kPartitionNames[part];
    }

    // No flash change at all: every partition as made, both environment copies included.
    void expect_nothing_written() {
        EXPECT_EQ(sim::flash_changes(), 0u);
        for (int part = 0; part < kPartitionCount; ++part) {
            expect_untouched(part);
        }
    }

    // A run refused before its first erase leaves the old firmware its configuration blob:
    // the one there before (the camera's "old config blob") stays, a new one is not made.
    void place_old_config() {
        std::filesystem::create_directories(root_ + "/mnt/nand/riz2");
        write_file(root_ + "/mnt/nand/riz2/FYI_config.bin", "old config blob");
    }
    void expect_no_new_config(const Output& o) {
        EXPECT_TRUE(read_file(root_ + "/mnt/nand/riz2/FYI_config.bin") == "old config blob");
        EXPECT_EQ(o.out.find("Create file:"), std::string::npos);
    }

    std::string root_;
    std::string before_[kPartitionCount];
    Components components_;
};

TEST_F(UpdateRun, WritesTheOtherSlotAndSwitchesTheBootTexts) {
    struct Case {
        int slot, ker, fs, old_ker, old_fs;
        const char* to;
    } cases[] = {{1, kPartKer2, kPartFs2, kPartKer1, kPartFs1, "2"},
                 {2, kPartKer1, kPartFs1, kPartKer2, kPartFs2, "1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slot);
        make_camera(c.slot);
        Components comp;
        comp.tool = "config blob";
        pack(comp);
        Output o = run();
        EXPECT_EQ(o.code, 0) << o.err;
        EXPECT_EQ(o.err, "");
        expect_holds(c.ker, comp.ker, 2048);
        expect_holds(c.fs, comp.fs, 2048);
        for (int part : {int(kPartUboot), c.old_ker, c.old_fs}) {
            expect_untouched(part);
        }
        std::string s = c.to;
        EXPECT_EQ(env("bootargs"), "mem=256M console=ttyAMA0,115200 ubi.mtd=fs" + s +
                                       " root=ubi0:rootfs rw rootfstype=ubifs init=/linuxrc");
        EXPECT_EQ(env("bootcmd"), "nand read 0x42000000 ker" + s + " 0x800000; bootm 0x42000000");
        EXPECT_EQ(env(kPartitionNames[c.ker]),
                  record(kPartitionNames[c.ker], 6144, kNewVersion, kNewDate));
        EXPECT_EQ(env(kPartitionNames[c.fs]),
                  record(kPartitionNames[c.fs], 12288, kNewVersion, kNewDate));
        EXPECT_TRUE(read_file(root_ + "/mnt/nand/riz2/FYI_config.bin") ==
                    padded("config blob", 2048));

        // The log of the run, from the partition table on.
        std::string cur = std::to_string(c.slot);
        std::string ker = kPartitionNames[c.ker], fs = kPartitionNames[c.fs];
        std::string dev_ker = std::string("/dev/") + kMtd[c.ker];
        std::string dev_fs = std::string("/dev/") + kMtd[c.fs];
        EXPECT_EQ(
            o.out.rfind("\n\nstart UPFW_run_update\n\nVerify image /dev/shm/updateFM.bin \n", 0),
            0u);
        EXPECT_NE(o.out.find("Create file: /mnt/nand/riz2/FYI_config.bin \n"), std::string::npos);
        std::string tail = o.out.substr(o.out.find("Get old ptb information!"));
        char jobs[2000];
        snprintf(jobs, sizeof jobs,
                 "Update %s partition:[2]\ndev \t    = %s\noffset   = 0x%08X\n"
                 "size\t    = 0x00001800 (6 K)\naddr\t    = 0x00000000\nflag\t    = 0x00000000\n"
                 "date\t    = 2024/2/20\n\nversion = 43.7.0.81\n\n"
                 "image_length = 0x00001800\nimage_crc = 0x%%08x, 0x%%08x\n"
                 "Update %s partition:[3]\ndev \t    = %s\noffset   = 0x%08X\n"
                 "size\t    = 0x00003000 (12 K)\naddr\t    = 0x00000000\nflag\t    = 0x00000000\n"
                 "date\t    = 2024/2/20\n\nversion = 43.7.0.81\n\n"
                 "image_length = 0x00003000\nimage_crc = 0x%%08x, 0x%%08x\n",
                 ker.c_str(), dev_ker.c_str(), 2048u, fs.c_str(), dev_fs.c_str(), 2048u + 6144u);
        // The CRCs are the image's own; take them from the output and check they agree.
        std::string got = tail;
        for (size_t at = 0; (at = got.find("image_crc = ", at)) != std::string::npos; ++at) {
            EXPECT_EQ(got.substr(at + 12, 10), got.substr(at + 24, 10));
            got.replace(at + 12, 22, "0x%08x, 0x%08x");
        }
        EXPECT_EQ(got,
                  "Get old ptb information!\nGet mtd device information!\n"
                  "  current is fs" +
                      cur + " \n  current is ker" + cur +
                      " \n"
                      "1111start to check UPFW_BLD===(0, 0, 0, 1, 0, 721420549)\n"
                      "Create file: /mnt/nand/riz2/FYI_config.bin \n" +
                      std::string(jobs) + "\n\n end UPFW_run_update \n\n");
    }
}

TEST_F(UpdateRun, BootTextsThatStopTheRunBeforeAnythingIsWritten) {
    const std::string args = "mem=256M console=ttyAMA0,115200 ubi.mtd=fs";
    const std::string long_cmd = std::string(508, 'x').replace(0, 5, "nand ") + "ker";
    struct Case {
        const char* name;
        std::string cmdline;
        std::vector<std::pair<std::string, std::string>> set;
        int code;
        std::string err;
    } cases[] = {
        {"bootargs names the running slot's other fs",
         args + "1",
         {{"bootargs", args + "2"}},
         codes::kFilesysFailed,
         "unknow fs partition or current fs mismatch bootargs fs!\n"},
        {"no slot on the kernel command line",
         "mem=256M console=ttyAMA0",
         {},
         codes::kFilesysFailed,
         "unknow fs partition or current fs mismatch bootargs fs!\n"},
        {"bootargs without a root file system",
         "mem=256M root=/dev/nfs",
         {{"bootargs", "mem=256M root=/dev/nfs"}},
         codes::kPtbFailed,
         "cmdline: mem=256M root=/dev/nfs \nbootargs not find fs, maybe NFS!\n"},
        {"bootcmd without a kernel",
         args + "1",
         {{"bootcmd", "bootm 0x42000000"}},
         codes::kPtbFailed,
         " bootcmd is null!\n"},
        {"kernel ending a full bootcmd",
         args + "1",
         {{"bootcmd", long_cmd}},
         codes::kPtbFailed,
         "Error: bootcmd names neither ker1 nor ker2 as a word of its own: " + long_cmd + " \n"},
        {"bootcmd naming no kernel as a word of its own",
         args + "1",
         {{"bootcmd", "nand read 0x42000000 kernel1 0x800000; bootm 0x42000000"}},
         codes::kPtbFailed,
         "Error: bootcmd names neither ker1 nor ker2 as a word of its own: nand read 0x42000000 "
         "kernel1 0x800000; bootm 0x42000000 \n"},
        // A mixed boot, ker2 loaded with fs1: writing slot 2 would erase the running kernel.
        {"bootcmd naming the slot that is not running",
         args + "1",
         {{"bootcmd", "nand read 0x42000000 ker2 0x800000; bootm 0x42000000"}},
         codes::kFilesysFailed,
         "Error: bootcmd loads ker2, not the running slot's ker1: nothing is written\n"},
        {"bootargs longer than its field",
         args + "1",
         {{"bootargs", args + "1 " + std::string(520, 'y')}},
         codes::kPtbFailed,
         "Error: bootargs is longer than 511 characters, it is left as it is\n"},
        // The root file-system word edited is inside " ip=": removing the parameter removes it.
        {"the root word inside the ip parameter",
         args + "1",
         {{"bootargs", "mem=256M ip=x:ubi.mtd=fs1 rw"}},
         codes::kPtbFailed,
         "Error: the edited bootargs does not name fs2 in \"ubi.mtd=fs\": mem=256M rw \n"},
        {"bootargs naming both root file systems",
         args + "1",
         {{"bootargs", "ubi.mtd=fs1 rw ubi.mtd=fs2"}},
         codes::kPtbFailed,
         "Error: bootargs names the root file systems of both slots (ubi.mtd=fs1 and "
         "ubi.mtd=fs2): nothing is written\n"},
        {"bootcmd naming both kernels",
         args + "1",
         {{"bootcmd", "nand read 0x42000000 ker1 0x800000; nand read 0x43000000 ker2 8"}},
         codes::kPtbFailed,
         "Error: bootcmd loads kernels of both slots (ker1 and ker2): nothing is written\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make_camera(1, c.set);
        cmdline(c.cmdline);
        place_old_config();
        Components comp;
        comp.tool = "new config blob";
        pack(comp);
        Output o = run();
        EXPECT_EQ(o.code, c.code);
        EXPECT_EQ(o.err, c.err);
        expect_nothing_written();
        expect_no_new_config(o);
    }
}

// A bootcmd whose first "ker" begins a longer word: the slot is the whole name ker1, the
// word before it stays, and the boot loader then loads the kernel the run wrote.
TEST_F(UpdateRun, TheKernelIsNamedByAWordOfItsOwn) {
    const std::string cmd =
        "setenv kernel_addr 0x42000000; nand read ${kernel_addr} ker1 0x800000; bootm "
        "${kernel_addr}";
    make_camera(1, {{"bootcmd", cmd}});
    pack(Components{});
    Output o = run();
    EXPECT_EQ(o.code, 0) << o.err;
    std::string want = cmd;
    want.replace(want.find(" ker1 ") + 4, 1, "2");
    EXPECT_EQ(env("bootcmd"), want);
    PartitionTable table;
    flprog_get_part_table(&table);
    EXPECT_EQ(get_next_slot(table), 2);
    testing_support::RunResult boot =
        testing_support::run_main(camera_sim_main, "camera-sim", {"boot", root_});
    EXPECT_EQ(boot.out, "boot: kernel ker2 rootfs fs2\n") << boot.err;
    EXPECT_EQ(boot.status, 0);
}

// Leaves `room` bytes free in the environment's data area, with a variable "filler".
void leave_room(size_t room) {
    ASSERT_EQ(hs_env_load(), 0);
    size_t end = 0;
    env::for_each(
        [](const char*, size_t len, void* context) { *static_cast<size_t*>(context) += len + 1; },
        &end);
    const std::string filler(kEnvDataCapacity - end - 8 - room, 'f');  // "filler=", its NUL
    ASSERT_EQ(hs_setenv("filler", filler.c_str()), 0);
}

// What the environment itself refuses (the records and the boot texts find no room, the
// fallback command cannot carry the boot arguments) is found before the first erase, with
// the code and messages the run used to end with after writing; --check gives the same.
TEST_F(UpdateRun, TheEnvironmentTheRunLeavesIsCheckedBeforeAnyErase) {
    const std::string args = "mem=256M console=ttyAMA0,115200 ubi.mtd=fs1";
    // The bytes the two records take (name, "=", text, NUL).
    const size_t records = 5 + record("ker2", 6144, kNewVersion, kNewDate).size() + 1 + 4 +
                           record("fs2", 12288, kNewVersion, kNewDate).size() + 1;
    // A trial's variables (each "name=value" and its NUL) on a stock camera.
    const size_t trial_vars =
        std::string("altbootcmd=setenv bootargs " + camera_bootargs(1) + "; " + camera_bootcmd(1))
            .size() +
        1 + std::string("bootcount=0").size() + 1 + std::string("upgrade_available=1").size() + 1;
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> set;
        size_t room;  // left free in the environment; 0: as the camera has it
        int code;
        std::string err;
    } cases[] = {
        {"bootargs the fallback command cannot carry",
         {{"bootlimit", "3"}, {"bootargs", args + " init=/bin/sh;reboot"}},
         0,
         codes::kFinalSaveFailed,
         "Error: bootargs holds one of ;'\"$\\, which the fallback command cannot carry\n"
         "set boot args  faild!\n"},
        {"no room for the kernel's record",
         {},
         30,
         codes::kKernelBit | codes::kRecordFailed,
         "Error: environment overflow, \"ker2\" deleted\nset firmware info  faild!\n"},
        {"no room for the trial's fallback command",
         {{"bootlimit", "3"}},
         records + 40,
         codes::kFinalSaveFailed,
         "Error: environment overflow, \"altbootcmd\" deleted\nset boot args  faild!\n"},
        // Room for the records, the fallback command and the count, but not for the mark
        // that starts the trial: its set is the last of the final save.
        {"no room for the trial's upgrade_available",
         {{"bootlimit", "3"}},
         records + trial_vars - 1,
         codes::kFinalSaveFailed,
         "Error: environment overflow, \"upgrade_available\" deleted\nset boot args  faild!\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make_camera(1, c.set);
        if (c.room != 0) {
            leave_room(c.room);
            for (int i = 0; i < kPartitionCount; ++i) {
                before_[i] = flash(root_, kMtd[i]);
            }
        }
        pack(Components{});
        EXPECT_EQ(hs_env_load(), 0);
        Output check = capture([] { return update::check_update(image::Handle(kImage)); });
        EXPECT_EQ(check.code, c.code);
        EXPECT_EQ(check.err, c.err);
        Output o = run();
        EXPECT_EQ(o.code, c.code);
        EXPECT_EQ(o.err, c.err);
        expect_nothing_written();
    }
}

// /proc/mtd lines that put a partition the run writes on a device that is not its own
// alone: refused before any flash changes, whatever the line order.
TEST_F(UpdateRun, TargetsOnDevicesOfOtherPartitions) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> moved;  // partition, its new device
        bool with_bld;
        std::string err;
    } cases[] = {
        {"fs2 on the device of fs1",
         {{"fs2", "mtd5"}},
         false,
         "Error: fs2 is listed on /dev/mtd5, the device of the running fs1 too: nothing is "
         "written\n"},
        {"ker2 on the device of env2",
         {{"ker2", "mtd2"}},
         false,
         "Error: ker2 is listed on /dev/mtd2, the device of env2 too: nothing is written\n"},
        {"ker2 on the device of uboot",
         {{"ker2", "mtd0"}},
         false,
         "Error: ker2 is listed on /dev/mtd0, the device of uboot too: nothing is written\n"},
        {"ker2 and fs2 on one device",
         {{"fs2", "mtd4"}},
         false,
         "Error: ker2 is listed on /dev/mtd4, the device of fs2 too: nothing is written\n"},
        {"ker2 on the environment's node, env1 listed elsewhere",
         {{"env1", "mtd11"}, {"ker2", "mtd1"}},
         false,
         "Error: ker2 is listed on /dev/mtd1, where the environment is kept: nothing is "
         "written\n"},
        {"the boot loader on the device of env1",
         {{"uboot", "mtd1"}},
         true,
         "Error: uboot is listed on /dev/mtd1, the device of env1 too: nothing is written\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make_camera();
        std::string table = read_file(root_ + "/proc/mtd");
        for (const auto& [name, dev] : c.moved) {
            size_t at = table.find("\"" + name + "\"");
            size_t line = table.rfind('\n', at) + 1;
            table.replace(line, table.find(':', line) - line, dev);
        }
        write_file(root_ + "/proc/mtd", table);
        Components comp;
        if (c.with_bld) {
            comp.bld = pattern(1000, 71);
        }
        pack(comp);
        Output o = run();
        EXPECT_EQ(o.code, -4);
        EXPECT_EQ(o.err, c.err);
        expect_nothing_written();
    }
}

TEST_F(UpdateRun, IpParameterRemoval) {
    const std::string tail(400, 'z');  // long enough that a 256-byte rebuild would cut it
    struct Case {
        const char* name;
        std::string bootargs, saved, messages;
    } cases[] = {
        {"in the middle", "mem=64M ip=dhcp ubi.mtd=fs1 rw", "mem=64M ubi.mtd=fs2 rw",
         "bootargs have ip\n"},
        {"last", "mem=64M ubi.mtd=fs1 ip=dhcp", "mem=64M ubi.mtd=fs2 ip=dhcp",
         "bootargs have ip\nbootargs do not have blank\n"},
        {"absent", "mem=64M ubi.mtd=fs1 rw", "mem=64M ubi.mtd=fs2 rw", ""},
        {"before a long tail", "mem=64M ip=10.0.0.9:::::eth0 ubi.mtd=fs1 " + tail,
         "mem=64M ubi.mtd=fs2 " + tail, "bootargs have ip\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make_camera(1, {{"bootargs", c.bootargs}});
        cmdline(c.bootargs);
        pack(Components{});
        Output o = run();
        EXPECT_EQ(o.code, 0) << o.err;
        size_t from = o.out.find("  current is ker1 \n") + 19;
        EXPECT_EQ(o.out.substr(from, c.messages.size() + 4), c.messages + "1111");
        EXPECT_EQ(env("bootargs"), c.saved);
    }
}

TEST_F(UpdateRun, BootLoaderRule) {
    const std::string bld = pattern(70000, 31), bld2 = pattern(90000, 32);
    struct Case {
        const char* name;
        std::string bld, bld2;
        VersionWord bld_version, bld2_version;
        const char* debug;     // the values of the debug line
        std::string uboot;     // what "uboot" holds afterwards; empty: untouched
        VersionWord recorded;  // the uboot record's version afterwards
    } cases[] = {
        {"no boot loader", "", "", 0, 0, "0, 0, 0, 1, 0, 721420549", "", kUbootVersion},
        {"other memory variant", bld, "", 0x2b000205, 0, "131072, 2048, 2, 1, 721420805, 721420549",
         "", kUbootVersion},
        {"older", bld, "", 0x2b000104, 0, "131072, 2048, 1, 1, 721420548, 721420549", "",
         kUbootVersion},
        {"equal version is written again", bld, "", kUbootVersion, 0,
         "131072, 2048, 1, 1, 721420549, 721420549", bld, kUbootVersion},
        {"both pass: bld2 is written last", bld, bld2, 0x2b000106, 0x2b000107,
         "131072, 2048, 1, 1, 721420550, 721420549", bld2, 0x2b000107},
        {"only bld2 of the right variant", bld, bld2, 0x2b000206, 0x2b000107,
         "131072, 2048, 2, 1, 721420806, 721420549", bld2, 0x2b000107},
        // Higher as a number, since the CPU byte is the top one.
        {"another CPU", bld, "", 0x2c000105, 0, "131072, 2048, 1, 1, 738197765, 721420549", "",
         kUbootVersion},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make_camera();
        Components comp;
        comp.bld = c.bld;
        comp.bld2 = c.bld2;
        comp.bld_version = c.bld_version;
        comp.bld2_version = c.bld2_version;
        pack(comp);
        Output o = run();
        EXPECT_EQ(o.code, 0) << o.err;
        EXPECT_NE(o.out.find(std::string("1111start to check UPFW_BLD===(") + c.debug + ")\n"),
                  std::string::npos);
        if (c.uboot.empty()) {
            expect_untouched(kPartUboot);
            EXPECT_EQ(o.out.find("partition:[1]"), std::string::npos);
            EXPECT_EQ(o.out.find("partition:[5]"), std::string::npos);
        } else {
            expect_holds(kPartUboot, c.uboot, 128 * 1024);
        }
        PartitionRecord r{};
        boot::parse_part_record(env("uboot").c_str(), &r);
        EXPECT_EQ(r.version, c.recorded);
        expect_holds(kPartKer2, comp.ker, 2048);
        expect_holds(kPartFs2, comp.fs, 2048);
    }
}

TEST_F(UpdateRun, WritesInTheOrderBldKerFsBld2) {
    make_camera();
    Components comp;
    comp.bld = pattern(1000, 41);
    comp.bld2 = pattern(1000, 42);
    comp.bld_version = comp.bld2_version = kUbootVersion;
    pack(comp);
    Output o = run();
    ASSERT_EQ(o.code, 0) << o.err;
    size_t at1 = o.out.find("Update uboot partition:[1]");
    size_t at2 = o.out.find("Update ker2 partition:[2]");
    size_t at3 = o.out.find("Update fs2 partition:[3]");
    size_t at5 = o.out.find("Update uboot partition:[5]");
    EXPECT_LT(at1, at2);
    EXPECT_LT(at2, at3);
    EXPECT_LT(at3, at5);
    EXPECT_NE(at5, std::string::npos);
    // Each write and each read-back starts from a dropped page cache.
    std::string events = read_file(root_ + "/sim/events");
    size_t drops = 0;
    for (size_t at = 0;
         (at = events.find("echo 3 > /proc/sys/vm/drop_caches\nsync\n", at)) != std::string::npos;
         ++at) {
        ++drops;
    }
    EXPECT_EQ(drops, 8u);
}

// Without a stored "uboot" record the camera's boot loader is unknown: a build of memory
// variant 0 (as the missing record's version) is not written, the rest of the image is.
TEST_F(UpdateRun, BootLoaderWithoutAStoredRecordIsNotWritten) {
    make_camera(1, {{"uboot", ""}});
    Components comp;
    comp.bld = pattern(3000, 51);
    comp.bld_version = 0x2b000007;  // variant byte 0, as the missing record's version
    pack(comp);
    Output o = run();
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_NE(o.out.find("1111start to check UPFW_BLD===(131072, 2048, 0, 0, 721420295, 0)\n"),
              std::string::npos);
    EXPECT_EQ(o.out.find("partition:[1]"), std::string::npos);
    EXPECT_EQ(o.err, "");
    expect_untouched(kPartUboot);
    expect_holds(kPartKer2, comp.ker, 2048);
    expect_holds(kPartFs2, comp.fs, 2048);
    EXPECT_EQ(env("uboot"), "");
}

// The boot loader goes to uboot under the record "uboot": a "uboot" record whose name word
// is another (another partition's, a near miss) counts as no record, so no boot loader is
// written and no other record is touched.
TEST_F(UpdateRun, AUbootRecordOfAnotherNameCountsAsNone) {
    for (const char* name : {"fs1", "u-boot", "ker2", "uboot2"}) {
        SCOPED_TRACE(name);
        make_camera(1, {{"uboot", record(name, 131072, kUbootVersion, make_date(2023, 6, 1))}});
        const std::string fs1 = env("fs1");
        Components comp;
        comp.bld = pattern(3000, 52);
        pack(comp);
        Output o = run();
        EXPECT_EQ(o.code, 0) << o.err;
        EXPECT_EQ(o.err, "");
        EXPECT_NE(o.out.find("1111start to check UPFW_BLD===(131072, 2048, 1, 0, 721420549, 0)\n"),
                  std::string::npos)
            << o.out;
        EXPECT_EQ(o.out.find("partition:[1]"), std::string::npos);
        expect_untouched(kPartUboot);
        expect_untouched(kPartFs1);
        EXPECT_EQ(env("fs1"), fs1);
        EXPECT_EQ(env("uboot"), record(name, 131072, kUbootVersion, make_date(2023, 6, 1)));
        expect_holds(kPartKer2, comp.ker, 2048);
        expect_holds(kPartFs2, comp.fs, 2048);
    }
}

// A component that cannot be written is found before anything is erased, with the code
// and messages its writer would have given: no earlier component is written for a run
// that cannot finish.
TEST_F(UpdateRun, AComponentThatCannotBeWrittenIsFoundBeforeAnyErase) {
    const std::string mib = "1048576";
    struct Case {
        const char* name;
        size_t fs_size;
        std::function<void(const std::string& root)> setup;
        int code;
        std::string err;
    } cases[] = {
        {"a file system larger than fs2", (1u << 20) + 2048, nullptr, 0xc07,
         "Image 1050624 bytes, NAND page 2048 bytes, OOB area 64 bytes, device size " + mib +
             " bytes\nInput file does not fit into device!\n"},
        {"a file system larger than the good blocks of fs2", (1u << 20) - 128 * 1024 + 2048,
         [](const std::string& root) { add_conf(root, "mtd6", "bad=3"); }, 0xc0b,
         "Data was only partially written due to error\n"},
        {"ker2 missing from /proc/mtd", 12000,
         [](const std::string& root) { drop_mtd_line(root, "ker2"); }, 0xa02,
         "open flash: Is a directory\n"},
        {"fs2 missing from /proc/mtd", 12000,
         [](const std::string& root) { drop_mtd_line(root, "fs2"); }, 0xc02,
         "open flash: Is a directory\n"},
        {"fs2's geometry request fails", 12000,
         [](const std::string& root) { add_conf(root, "mtd6", "fail=getinfo"); }, 0xc03,
         "MEMGETINFO: Input/output error\n"},
        {"fs2's bad-block requests fail", 12000,
         [](const std::string& root) { add_conf(root, "mtd6", "fail=badblock"); }, 0xc08,
         "ioctl get bad block: Input/output error\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Slot 2 held an older firmware: its records stay, since nothing is erased.
        make_camera(1, {{"ker2", record("ker2", 2048, 0x2b070040, make_date(2023, 1, 1))}});
        Components comp;
        comp.fs = pattern(c.fs_size, 81);
        comp.tool = "new config blob";
        pack(comp);
        place_old_config();
        if (c.setup) {
            c.setup(root_);
        }
        Output o = run();
        EXPECT_EQ(o.code, c.code);
        EXPECT_EQ(o.err, c.err);
        expect_nothing_written();
        expect_no_new_config(o);
        EXPECT_EQ(read_file(root_ + "/sim/events").find("flash_erase"), std::string::npos);
    }
}

// The image check passes over entries without a name; the run writes them all the same,
// so it checks their CRC-32 itself before the first erase.
TEST_F(UpdateRun, EveryComponentItWritesHasItsCrcChecked) {
    struct Case {
        const char* name;
        int index;  // the component whose name is cleared
        bool damaged;
        int code;
        std::string err;
    } cases[] = {
        {"an unnamed boot loader with damaged data", kCompBld, true, codes::kVerifyFailed,
         "check_img_crc bld failed\nVerify update firmware faild!\n"},
        {"an unnamed kernel with damaged data", kCompKer, true, codes::kVerifyFailed,
         "check_img_crc ker failed\nVerify update firmware faild!\n"},
        {"an unnamed boot loader, whole", kCompBld, false, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make_camera();
        Components comp;
        comp.bld = pattern(3000, 91);
        pack(comp);
        std::string image = read_file(root_ + kImage);
        testing_support::set_entry_name(image, c.index, "");
        if (c.damaged) {
            image[testing_support::le32_at(image, testing_support::entry_at(c.index, 0)) + 7] ^= 1;
        }
        write_file(root_ + kImage, image);
        Output o = run();
        EXPECT_EQ(o.code, c.code);
        EXPECT_EQ(o.err, c.err);
        if (c.code != 0) {
            expect_nothing_written();
            continue;
        }
        expect_holds(kPartUboot, comp.bld, 128 * 1024);
        expect_holds(kPartKer2, comp.ker, 2048);
        expect_holds(kPartFs2, comp.fs, 2048);
    }
}

TEST_F(UpdateRun, MissingFileSystemOrKernel) {
    struct Case {
        const char* name;
        bool ker, fs;
        int code;
        const char* err;
    } cases[] = {
        {"no fs", true, false, codes::kFilesysFailed, "No filesys image!\n"},
        {"neither", false, false, codes::kFilesysFailed, "No filesys image!\n"},
        {"no ker", false, true, codes::kKernelFailed, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make_camera();
        Components comp;
        comp.bld = pattern(100, 61);  // selected, but never written without fs and ker
        if (!c.ker) {
            comp.ker.clear();
        }
        if (!c.fs) {
            comp.fs.clear();
        }
        pack(comp);
        Output o = run();
        EXPECT_EQ(o.code, c.code);
        EXPECT_EQ(o.err, c.err);
        EXPECT_EQ(sim::flash_changes(), 0u);
    }
}

TEST_F(UpdateRun, FileSystemWriterFailureKeepsTheKernelRecordAndTheOldSlot) {
    make_camera();
    add_conf(root_, "mtd6", "fail=erase");
    pack(Components{});
    Output o = run();
    EXPECT_EQ(o.code, codes::kWriterBit | codes::kFileSystemBit | codes::kEraseFailed);
    EXPECT_EQ(o.err, "Fail on erase mtd device!\n");
    expect_holds(kPartKer2, components_.ker, 2048);
    EXPECT_EQ(env("ker2"), record("ker2", 6144, kNewVersion, kNewDate));
    EXPECT_EQ(env("fs2"), "<none>");
    EXPECT_NE(env("bootargs").find("ubi.mtd=fs1"), std::string::npos);
    EXPECT_NE(env("bootcmd").find("ker1"), std::string::npos);
}

// Slot 2 held an older firmware: its records go, in one save, before its first erase, so
// that a run that fails leaves no record of a half-written slot, and -S 2 refuses it.
TEST_F(UpdateRun, TheSlotsRecordsGoBeforeItsFirstErase) {
    const std::string old_ker2 = record("ker2", 2048, 0x2b070040, make_date(2023, 1, 1));
    const std::string old_fs2 = record("fs2", 2048, 0x2b070040, make_date(2023, 1, 1));
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> fail;  // device, its fail= entry
        int code;
        std::string err;
        bool ker2_new, fs2_new;     // the new record stored; else none at all
        bool records_kept = false;  // the old records stay (nothing was erased)
    } cases[] = {
        {"success", {}, 0, "", true, true},
        {"the kernel's erase fails",
         {{"mtd4", "erase"}},
         0xa01,
         "Fail on erase mtd device!\n",
         false,
         false},
        {"the file system's erase fails",
         {{"mtd6", "erase"}},
         0xc01,
         "Fail on erase mtd device!\n",
         true,
         false},
        {"the removal cannot be saved",
         {{"mtd1", "open_rw"}, {"mtd2", "open_rw"}},
         -4,
         "Can't open /dev/mtd2: Input/output error\nError: can't write fw_env to flash\n"
         "remove old slot records faild!\n",
         false,
         false,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make_camera(1, {{"ker2", old_ker2}, {"fs2", old_fs2}});
        for (const auto& [dev, entry] : c.fail) {
            add_conf(root_, dev, "fail=" + entry);
        }
        pack(Components{});
        Output o = run();
        EXPECT_EQ(o.code, c.code);
        EXPECT_EQ(o.err, c.err);
        for (const auto& [dev, entry] : c.fail) {
            std::string conf = read_file(root_ + "/dev/" + dev + ".conf");
            conf.erase(conf.find("fail=" + entry + "\n"));
            write_file(root_ + "/dev/" + dev + ".conf", conf);
        }
        EXPECT_EQ(env("ker2"), c.ker2_new       ? record("ker2", 6144, kNewVersion, kNewDate)
                               : c.records_kept ? old_ker2
                                                : "<none>");
        EXPECT_EQ(env("fs2"), c.fs2_new        ? record("fs2", 12288, kNewVersion, kNewDate)
                              : c.records_kept ? old_fs2
                                               : "<none>");
        for (int part : {int(kPartUboot), int(kPartKer1), int(kPartFs1)}) {
            expect_untouched(part);
        }
        if (c.records_kept) {
            EXPECT_EQ(sim::flash_changes(), 0u);
            expect_untouched(kPartKer2);
            expect_untouched(kPartFs2);
        }
        if (c.code == 0) {
            continue;
        }
        EXPECT_NE(env("bootcmd").find("ker1"), std::string::npos);
        // The switch to the slot the run left unfinished is refused (the camera's slot 2
        // was never written: where its old records stay, its kernel reads as erased).
        Output sw = capture([] { return switch_system(2); });
        EXPECT_EQ(sw.code, -1);
        EXPECT_NE(sw.err.find(c.records_kept ? "reads as erased" : "has no record: slot 2"),
                  std::string::npos)
            << sw.err;
    }
}

TEST_F(UpdateRun, VerifierFailureIsComposedWithTheComponentBit) {
    make_camera();
    // A cell of the kernel's second page that does not hold its charge.
    add_conf(root_, "mtd4", "weak=2100");
    pack(Components{});
    Output o = run();
    EXPECT_EQ(o.code, codes::kKernelBit | codes::kCrcMismatch);
    EXPECT_EQ(o.err, "Check flash data crc failed. \n");
    EXPECT_EQ(env("ker2"), "<none>");
    expect_untouched(kPartFs2);
}

TEST_F(UpdateRun, SaveFailureAfterAllWritesGives18) {
    make_camera();
    // The third save of the environment is the one of the boot texts.
    add_conf(root_, "mtd1", "fail=open_rw@3");
    add_conf(root_, "mtd2", "fail=open_rw@3");
    pack(Components{});
    Output o = run();
    EXPECT_EQ(o.code, codes::kFinalSaveFailed);
    EXPECT_NE(o.err.find("set boot args  faild!\n"), std::string::npos) << o.err;
    expect_holds(kPartKer2, components_.ker, 2048);
    expect_holds(kPartFs2, components_.fs, 2048);
    EXPECT_EQ(env("ker2"), record("ker2", 6144, kNewVersion, kNewDate));
    EXPECT_EQ(env("fs2"), record("fs2", 12288, kNewVersion, kNewDate));
    EXPECT_NE(env("bootargs").find("ubi.mtd=fs1"), std::string::npos);
}

// The configuration file lies in a folder others may write to: a link planted at its path
// is replaced, never followed (root would create or overwrite its target), and a folder
// that is a link refuses the run before any flash changes.
TEST_F(UpdateRun, TheConfigurationFileIsNeverWrittenThroughALink) {
    struct Case {
        const char* name;
        std::function<void(const std::string& root)> setup;
        int code;
        std::string err;
    } cases[] = {
        {"a link to a marker that does not exist yet",
         [](const std::string& root) {
             std::filesystem::create_directories(root + "/mnt/nand/riz2");
             std::filesystem::create_symlink("/tmp/updbg", root + "/mnt/nand/riz2/FYI_config.bin");
         },
         0, ""},
        {"a link to a file of root's",
         [](const std::string& root) {
             std::filesystem::create_directories(root + "/mnt/nand/riz2");
             write_file(root + "/mnt/nand/precious", "keep");
             std::filesystem::create_symlink("/mnt/nand/precious",
                                             root + "/mnt/nand/riz2/FYI_config.bin");
         },
         0, ""},
        {"the folder a link to /tmp",
         [](const std::string& root) {
             std::filesystem::create_directory_symlink("/tmp", root + "/mnt/nand/riz2");
         },
         -1, "open output imager: Not a directory\nRead tool failed!!!!: Not a directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make_camera();
        Components comp;
        comp.tool = "config blob";
        pack(comp);
        c.setup(root_);
        Output o = run();
        EXPECT_EQ(o.code, c.code);
        EXPECT_EQ(o.err, c.err);
        EXPECT_FALSE(std::filesystem::exists(root_ + "/tmp/updbg"));
        EXPECT_FALSE(std::filesystem::exists(root_ + "/tmp/FYI_config.bin"));
        if (std::filesystem::exists(root_ + "/mnt/nand/precious")) {
            EXPECT_EQ(read_file(root_ + "/mnt/nand/precious"), "keep");
        }
        if (c.code == 0) {
            EXPECT_FALSE(std::filesystem::is_symlink(root_ + "/mnt/nand/riz2/FYI_config.bin"));
            EXPECT_TRUE(read_file(root_ + "/mnt/nand/riz2/FYI_config.bin") ==
                        padded("config blob", 2048));
            expect_holds(kPartKer2, comp.ker, 2048);
            expect_holds(kPartFs2, comp.fs, 2048);
            continue;
        }
        expect_nothing_written();
    }
}

// Failures of the image, the configuration blob and the MTD table: each is refused with
// its code and messages before any flash is changed.
TEST_F(UpdateRun, FailuresBeforeTheBootTexts) {
    struct Case {
        const char* name;
        std::function<void(const std::string& root)> setup;
        int code;
        std::string err;
    } cases[] = {
        {"a damaged fs component",
         [](const std::string& root) {
             std::string image = read_file(root + kImage);
             image[2048 + 6144 + 5] ^= 0x20;
             write_file(root + kImage, image);
         },
         codes::kVerifyFailed, "check_img_crc fs failed\nVerify update firmware faild!\n"},
        {"a file where the configuration folder belongs",
         [](const std::string& root) { write_file(root + "/mnt/nand/riz2", "not a folder"); },
         codes::kFailed,
         "open output imager: Not a directory\nRead tool failed!!!!: Not a directory\n"},
        {"the configuration file cannot be written whole",
         [](const std::string& root) {
             write_file(root + "/sim/camera.conf", "enospc=/mnt/nand/riz2/FYI_config.bin\n");
         },
         codes::kFailed,
         "write output imager: No space left on device\n"
         "Read tool failed!!!!: No space left on device\n"},
        {"/proc/mtd cannot be read",
         [](const std::string& root) { write_file(root + "/sim/camera.conf", "popen=fail\n"); },
         codes::kPtbFailed,
         "popen /proc/mtd: Resource temporarily unavailable\nget_mtd_info faild!\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make_camera();
        Components comp;
        comp.tool = "cfg";
        pack(comp);
        c.setup(root_);
        Output o = run();
        EXPECT_EQ(o.code, c.code);
        EXPECT_EQ(o.err, c.err);
        expect_nothing_written();
    }
}

}  // namespace
