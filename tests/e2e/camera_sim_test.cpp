// camera-sim: the cameras init writes, and what boot and env report about them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "image/image_format.h"
#include "sim/camera/boot_env.h"
#include "sim/camera/camera.h"
#include "support/camera.h"
#include "support/run.h"

using testing_support::make_temp_dir;
using testing_support::read_file;

namespace {

using CliRun = testing_support::RunResult;

CliRun camera_sim(std::vector<std::string> args) {
    return testing_support::run_main(camera_sim_main, "camera-sim", std::move(args));
}

std::string init_camera(const std::vector<std::string>& options = {}) {
    std::string root = make_temp_dir() + "/cam";
    std::vector<std::string> args = {"init", root};
    args.insert(args.end(), options.begin(), options.end());
    CliRun r = camera_sim(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    return root;
}

// One environment copy decoded from the device file, independently of camera-sim.
struct Copy {
    bool crc_good;
    unsigned flag;
    std::vector<std::string> entries;
    bool rest_zero;     // data after the end marker
    bool block_erased;  // bytes of the device after the copy
};

Copy read_copy(const std::string& root, int mtd) {
    std::string dev = read_file(root + "/dev/mtd" + std::to_string(mtd));
    const auto* p = reinterpret_cast<const uint8_t*>(dev.data());
    Copy c{};
    c.crc_good = get_le32(p) == crc32_bytewise(0, p + 5, 262139);
    c.flag = p[4];
    size_t at = 5;
    while (at < 262144 && dev[at] != '\0') {
        size_t end = dev.find('\0', at);
        c.entries.push_back(dev.substr(at, end - at));
        at = end + 1;
    }
    c.rest_zero = dev.find_first_not_of('\0', at) >= 262144;
    c.block_erased = dev.find_first_not_of('\xFF', 262144) == std::string::npos;
    return c;
}

const std::vector<std::string> kStockSlot1 = {
    "bootargs=mem=256M console=ttyAMA0,115200 ubi.mtd=fs1 root=ubi0:rootfs rw "
    "rootfstype=ubifs init=/linuxrc",
    "bootcmd=nand read 0x42000000 ker1 0x800000; bootm 0x42000000",
    "uboot=name:uboot\tver:0x2b000105\tsize:131072\tdate:0x07e70601 ",
    "ker1=name:ker1\tver:0x2b070050\tsize:256000\tdate:0x07e8010f ",
    "fs1=name:fs1\tver:0x2b070050\tsize:518144\tdate:0x07e8010f ",
    "chipinfo=QZ700K1200PB000R0000T00000000000",
};

// Gives the kernel partition of slot a written first page, so that a boot can start it.
void put_kernel(const std::string& root, int slot) {
    const std::string dev = root + "/dev/mtd" + std::to_string(kPartKer1 + slot - 1);
    std::string flash = read_file(dev);
    flash.replace(0, kCameraPageSize, std::string(kCameraPageSize, '\x5a'));
    testing_support::write_file(dev, flash);
}

// Partition index holds size bytes of its pattern in its good blocks, then 0xFF.
void expect_installed(const std::string& root, int index, uint32_t size,
                      const std::vector<unsigned>& bad = {}) {
    SCOPED_TRACE(kPartitionNames[index]);
    std::string dev = read_file(root + "/dev/mtd" + std::to_string(index));
    uint32_t data = 0;
    for (size_t pos = 0; pos < dev.size(); ++pos) {
        bool in_bad = std::find(bad.begin(), bad.end(), pos / 131072) != bad.end();
        uint8_t want = !in_bad && data < size ? camera_pattern_byte(index, data) : 0xFF;
        if (!in_bad && data < size) {
            ++data;
        }
        ASSERT_EQ(uint8_t(dev[pos]), want) << "at byte " << pos;
    }
    EXPECT_EQ(data, size);
}

}  // namespace

TEST(CameraSimInit, StockCameraMatchesTheDefaults) {
    std::string root = init_camera();
    EXPECT_EQ(read_file(root + "/proc/mtd"),
              "dev:    size   erasesize  name\n"
              "mtd0: 00040000 00020000 \"uboot\"\n"
              "mtd1: 00080000 00020000 \"env1\"\n"
              "mtd2: 00080000 00020000 \"env2\"\n"
              "mtd3: 00080000 00020000 \"ker1\"\n"
              "mtd4: 00080000 00020000 \"ker2\"\n"
              "mtd5: 00100000 00020000 \"fs1\"\n"
              "mtd6: 00100000 00020000 \"fs2\"\n"
              "mtd7: 00020000 00020000 \"cfg\"\n"
              "mtd8: 00020000 00020000 \"oem\"\n"
              "mtd9: 00020000 00020000 \"rsd\"\n"
              "mtd10: 00020000 00020000 \"lorawanns\"\n");
    EXPECT_EQ(read_file(root + "/proc/cmdline"),
              "mem=256M console=ttyAMA0,115200 ubi.mtd=fs1 root=ubi0:rootfs rw "
              "rootfstype=ubifs init=/linuxrc\n");
    EXPECT_EQ(read_file(root + "/dev/mtd3.conf"),
              "type=nand\nerasesize=131072\nwritesize=2048\noobsize=64\n");
    EXPECT_EQ(read_file(root + "/sim/camera.conf"), "mdio=ok\nphy_id=0x001c\n");
    for (const char* dir : {"/dev/shm", "/mnt/nand", "/mnt/nand2", "/tmp", "/opt/app/libs"}) {
        EXPECT_TRUE(testing_support::file_exists(root + dir)) << dir;
    }
    for (const char* absent : {"/sim/eeprom.bin", "/tmp/sensor_type", "/tmp/codec_type"}) {
        EXPECT_FALSE(testing_support::file_exists(root + absent)) << absent;
    }

    for (int mtd : {1, 2}) {
        SCOPED_TRACE("copy " + std::to_string(mtd));
        Copy c = read_copy(root, mtd);
        EXPECT_TRUE(c.crc_good);
        EXPECT_EQ(c.flag, unsigned(mtd));  // NAND counters 1 and 2: copy 2 is current
        EXPECT_EQ(c.entries, kStockSlot1);
        EXPECT_TRUE(c.rest_zero);
        EXPECT_TRUE(c.block_erased);
    }
    // The records' sizes are the bytes really there; the other slot and the rest erased.
    expect_installed(root, kPartUboot, 131072);
    expect_installed(root, kPartKer1, 256000);
    expect_installed(root, kPartFs1, 518144);
    for (int index : {int(kPartKer2), int(kPartFs2), 7, 8, 9, 10}) {
        expect_installed(root, index, 0);
    }
}

TEST(CameraSimInit, OptionsChangeTheirPartOfTheCamera) {
    {
        SCOPED_TRACE("slot 2, full profile");
        std::string root = init_camera({"--slot", "2", "--profile", "full"});
        std::vector<std::string> env = read_copy(root, 2).entries;
        ASSERT_EQ(env.size(), 6u);
        EXPECT_EQ(env[0],
                  "bootargs=mem=256M console=ttyAMA0,115200 ubi.mtd=fs2 root=ubi0:rootfs rw "
                  "rootfstype=ubifs init=/linuxrc");
        EXPECT_EQ(env[1], "bootcmd=nand read 0x42000000 ker2 0x800000; bootm 0x42000000");
        EXPECT_EQ(env[3], "ker2=name:ker2\tver:0x2b070050\tsize:4188160\tdate:0x07e8010f ");
        EXPECT_EQ(env[4], "fs2=name:fs2\tver:0x2b070050\tsize:16771072\tdate:0x07e8010f ");
        EXPECT_NE(read_file(root + "/proc/cmdline").find("ubi.mtd=fs2 "), std::string::npos);
        std::string mtd = read_file(root + "/proc/mtd");
        EXPECT_NE(mtd.find("mtd0: 00100000 00020000 \"uboot\"\n"), std::string::npos);
        EXPECT_NE(mtd.find("mtd6: 02000000 00020000 \"fs2\"\n"), std::string::npos);
        EXPECT_NE(mtd.find("mtd10: 00400000 00020000 \"lorawanns\"\n"), std::string::npos);
        expect_installed(root, kPartKer2, 4188160);
        expect_installed(root, kPartKer1, 0);
    }
    {
        SCOPED_TRACE("NOR environment");
        std::string root = init_camera({"--env-flash", "nor"});
        EXPECT_EQ(read_file(root + "/dev/mtd2.conf"), "type=nor\nerasesize=524288\n");
        EXPECT_NE(read_file(root + "/proc/mtd").find("mtd1: 00080000 00080000 \"env1\"\n"),
                  std::string::npos);
        // Copy 2 active, copy 1 obsolete: the same choice as the NAND counters.
        EXPECT_EQ(read_copy(root, 1).flag, 0u);
        EXPECT_EQ(read_copy(root, 2).flag, 1u);
        EXPECT_TRUE(read_copy(root, 1).crc_good);
    }
    {
        SCOPED_TRACE("set, no chipinfo, probes");
        std::string root = init_camera({"--set", "bootcmd=nand read 0x42000000 ker2", "--set",
                                        "sn=", "--set=flashtype=MX35LF1G24AD", "--no-chipinfo",
                                        "--eeprom", "QZ700K1200PB000R0004T00000000020", "--phy",
                                        "0x1C", "--sensor", "imx385"});
        std::vector<std::string> env = read_copy(root, 1).entries;
        // A variable set again moves to the end; chipinfo is gone.
        ASSERT_EQ(env.size(), 7u);
        EXPECT_EQ(env[0].rfind("bootargs=", 0), 0u);
        EXPECT_EQ(env[1].rfind("uboot=", 0), 0u);
        EXPECT_EQ(env[4], "bootcmd=nand read 0x42000000 ker2");
        EXPECT_EQ(env[5], "sn=");
        EXPECT_EQ(env[6], "flashtype=MX35LF1G24AD");
        EXPECT_EQ(read_file(root + "/sim/eeprom.bin"), "QZ700K1200PB000R0004T00000000020");
        EXPECT_EQ(read_file(root + "/sim/camera.conf"), "mdio=ok\nphy_id=0x001c\n");
        EXPECT_EQ(read_file(root + "/tmp/sensor_type"), "imx385\n");
    }
    {
        SCOPED_TRACE("bad blocks");
        std::string root = init_camera({"--bad", "mtd3:0,2", "--bad", "mtd6:7"});
        EXPECT_EQ(read_file(root + "/dev/mtd3.conf"),
                  "type=nand\nerasesize=131072\nwritesize=2048\noobsize=64\nbad=0,2\n");
        EXPECT_NE(read_file(root + "/dev/mtd6.conf").find("\nbad=7\n"), std::string::npos);
        // The installed kernel fills the good blocks 1 and 3.
        expect_installed(root, kPartKer1, 256000, {0, 2});
    }
    {
        SCOPED_TRACE("blank");
        std::string root = init_camera({"--blank"});
        for (int mtd = 0; mtd < kPartitionCount; ++mtd) {
            EXPECT_EQ(read_file(root + "/dev/mtd" + std::to_string(mtd)).find_first_not_of('\xFF'),
                      std::string::npos)
                << "mtd" << mtd;
        }
        EXPECT_TRUE(testing_support::file_exists(root + "/proc/mtd"));
    }
}

TEST(CameraSimInit, RefusesBadOptions) {
    std::string parent = make_temp_dir();
    std::string root = parent + "/cam";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {"no command", {}, 2, "camera-sim: no command given\nTry 'camera-sim --help'.\n"},
        {"unknown command",
         {"start", root},
         2,
         "camera-sim: unknown command 'start'\nTry 'camera-sim --help'.\n"},
        {"no folder",
         {"init", "--slot", "2"},
         2,
         "camera-sim: init needs a folder: camera-sim init DIR\nTry 'camera-sim --help'.\n"},
        {"slot 3",
         {"init", root, "--slot", "3"},
         2,
         "camera-sim: bad value '3' for --slot\nTry 'camera-sim --help'.\n"},
        {"bad syntax",
         {"init", root, "--bad", "mtd3:1,"},
         2,
         "camera-sim: bad value 'mtd3:1,' for --bad\nTry 'camera-sim --help'.\n"},
        {"set without =",
         {"init", root, "--set", "sn"},
         2,
         "camera-sim: bad value 'sn' for --set\nTry 'camera-sim --help'.\n"},
        {"phy too large",
         {"init", root, "--phy", "0x10000"},
         2,
         "camera-sim: bad value '0x10000' for --phy\nTry 'camera-sim --help'.\n"},
        {"flag with value",
         {"init", root, "--blank=yes"},
         2,
         "camera-sim: option '--blank' takes no value\nTry 'camera-sim --help'.\n"},
        {"missing value",
         {"init", root, "--sensor"},
         2,
         "camera-sim: option '--sensor' needs a value\nTry 'camera-sim --help'.\n"},
        {"boot without folder",
         {"boot"},
         2,
         "camera-sim: boot takes one argument: camera-sim boot DIR\n"
         "Try 'camera-sim --help'.\n"},
        {"boot of no camera",
         {"boot", root},
         1,
         "camera-sim: no simulated camera at " + root + " (create one with: camera-sim init " +
             root + ")\n"},
        {"env of no camera",
         {"env", root},
         1,
         "camera-sim: no simulated camera at " + root + " (create one with: camera-sim init " +
             root + ")\n"},
        {"no such device",
         {"init", root, "--bad", "mtd11:0"},
         1,
         "camera-sim: --bad: there is no mtd11 (mtd0 to mtd10)\n"},
        {"block beyond the device",
         {"init", root, "--bad", "mtd7:1"},
         1,
         "camera-sim: --bad: mtd7 has blocks 0 to 0, not 1\n"},
        {"bad block on NOR",
         {"init", root, "--env-flash", "nor", "--bad", "mtd1:0"},
         1,
         "camera-sim: --bad: mtd1 is NOR flash, which has no bad blocks\n"},
        {"installed data do not fit",
         {"init", root, "--bad", "mtd5:0,1,2,3,4"},
         1,
         "camera-sim: --bad: the data installed in mtd5 (fs1) do not fit its good blocks\n"},
        {"set on blank",
         {"init", root, "--blank", "--set", "a=b"},
         1,
         "camera-sim: --set needs an environment, which --blank leaves out\n"},
        {"environment too large",
         {"init", root, "--set", "big=" + std::string(262139, 'x')},
         1,
         "camera-sim: the environment does not fit its 262139 bytes (at big)\n"},
        {"not a camera",
         {"init", parent},
         1,
         "camera-sim: " + parent + " exists and is not a simulated camera\n"},
    };
    testing_support::write_file(parent + "/precious", "keep");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CliRun r = camera_sim(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(read_file(parent + "/precious"), "keep");
}

TEST(CameraSimInit, ReinitReplacesAnEarlierCamera) {
    std::string root = init_camera({"--sensor", "imx385", "--slot", "2"});
    // A refused init leaves the earlier camera whole.
    for (std::vector<std::string> refused : {
             std::vector<std::string>{"--bad", "mtd5:0,1,2,3,4"},
             {"--set", "big=" + std::string(262139, 'x')},
         }) {
        refused.insert(refused.begin(), {"init", root});
        ASSERT_EQ(camera_sim(refused).status, 1) << refused[2];
        EXPECT_EQ(read_file(root + "/tmp/sensor_type"), "imx385\n") << refused[2];
        EXPECT_EQ(camera_sim({"boot", root}).out, "boot: kernel ker2 rootfs fs2\n") << refused[2];
    }
    CliRun r = camera_sim({"init", root});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(testing_support::file_exists(root + "/tmp/sensor_type"));
    EXPECT_EQ(read_copy(root, 2).entries, kStockSlot1);
}

TEST(CameraSimBoot, BootsTheSlotTheChosenCopyNames) {
    std::string root = init_camera();
    put_kernel(root, 2);
    CliRun r = camera_sim({"boot", root});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "boot: kernel ker1 rootfs fs1\n");
    EXPECT_EQ(r.err, "");

    // Copy 2 names slot 2 with a higher counter: that is the copy booted, and the kernel
    // command line is rewritten from it.
    std::string other = init_camera({"--slot", "2"});
    std::string dev2 = read_file(other + "/dev/mtd2");
    testing_support::write_file(root + "/dev/mtd2", dev2);
    r = camera_sim({"boot", root});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "boot: kernel ker2 rootfs fs2\n");
    EXPECT_NE(read_file(root + "/proc/cmdline").find("ubi.mtd=fs2 "), std::string::npos);

    // A bad CRC on copy 2 sends the boot loader back to copy 1, whatever the counters say.
    std::string damaged = dev2;
    damaged[100] ^= 1;
    testing_support::write_file(root + "/dev/mtd2", damaged);
    r = camera_sim({"boot", root});
    EXPECT_EQ(r.out, "boot: kernel ker1 rootfs fs1\n");
}

TEST(CameraSimBoot, ReportsUnbootableCameras) {
    const std::string kArgs2 =
        "bootargs=mem=256M console=ttyAMA0,115200 ubi.mtd=fs2 root=ubi0:rootfs rw "
        "rootfstype=ubifs init=/linuxrc";
    const std::string kCmd2 = "bootcmd=nand read 0x42000000 ker2 0x800000; bootm 0x42000000";
    const std::string kPage(kCameraPageSize, '\xFF');
    struct Case {
        const char* name;
        std::vector<std::string> init;
        // An edit of ker1's flash file after init: a page of 0xFF at this offset.
        long erase_page_at;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {"kernel and rootfs of different slots",
         {"--set", kArgs2},
         -1,
         3,
         "boot: kernel ker1 rootfs fs2\n",
         "boot: kernel and root file system of different slots\n"},
        {"no environment", {"--blank"}, -1, 4, "", "boot: no valid environment\n"},
        {"bootcmd without ker digit",
         {"--set", "bootcmd=bootm ker"},
         -1,
         5,
         "",
         "boot: bootcmd names no kernel slot after \"ker\"\n"},
        // The kernel is a word of its own, ker1 or ker2, not "ker" inside a longer word.
        {"bootcmd with ker only inside longer words",
         {"--set", "bootcmd=nand read mker1 ker1x"},
         -1,
         5,
         "",
         "boot: bootcmd names no kernel slot after \"ker\"\n"},
        {"a longer word before the kernel",
         {"--set", "bootcmd=setenv kernel_addr 1; nand read ker1"},
         -1,
         0,
         "boot: kernel ker1 rootfs fs1\n",
         ""},
        // A load of ker1 and one of ker2: which kernel starts cannot be told.
        {"bootcmd loading kernels of both slots",
         {"--set", "bootcmd=nand read 0x42000000 ker1 8; nand read 0x42000000 ker2 8; bootm"},
         -1,
         5,
         "",
         "boot: bootcmd loads kernels of both slots (ker1 and ker2)\n"},
        {"bootargs naming both root file systems",
         {"--set", "bootargs=ubi.mtd=fs1 ubi.mtd=fs2 root=ubi0:rootfs"},
         -1,
         5,
         "",
         "boot: bootargs names the root file systems of both slots (ubi.mtd=fs1 and "
         "ubi.mtd=fs2)\n"},
        // The kernel attaches the file system of "ubi.mtd=fs": another =fs is no root.
        {"another =fs before the root file system",
         {"--set", "bootargs=recovery=fs2 ubi.mtd=fs1 root=ubi0:rootfs"},
         -1,
         0,
         "boot: kernel ker1 rootfs fs1\n",
         ""},
        {"bootargs without =fs",
         {"--set", "bootargs=root=/dev/nfs"},
         -1,
         5,
         "",
         "boot: bootargs names no root file system slot after \"=fs\"\n"},
        // The slot named was never written: nothing to start, whatever the rootfs says.
        {"erased kernel partition", {"--set", kCmd2}, -1, 6, "", "boot: no kernel in ker2\n"},
        {"erased kernel of the named slot",
         {"--set", kCmd2, "--set", kArgs2},
         -1,
         6,
         "",
         "boot: no kernel in ker2\n"},
        // Only the first page counts: data after an erased first page start nothing.
        {"first page erased", {}, 0, 6, "", "boot: no kernel in ker1\n"},
        // A bad first block is skipped: the kernel in block 1 starts, and so does one
        // whose second page alone was erased.
        {"bad first block", {"--bad", "mtd3:0"}, -1, 0, "boot: kernel ker1 rootfs fs1\n", ""},
        {"second page erased", {}, kCameraPageSize, 0, "boot: kernel ker1 rootfs fs1\n", ""},
        {"first good page erased",
         {"--bad", "mtd3:0"},
         kCameraBlockSize,
         6,
         "",
         "boot: no kernel in ker1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string root = init_camera(c.init);
        if (c.erase_page_at >= 0) {
            std::string ker1 = read_file(root + "/dev/mtd3");
            ker1.replace(size_t(c.erase_page_at), kPage.size(), kPage);
            testing_support::write_file(root + "/dev/mtd3", ker1);
        }
        testing_support::write_file(root + "/proc/cmdline", "before\n");
        CliRun r = camera_sim({"boot", root});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        // The kernel's command line is written only when a kernel starts.
        const bool started = c.status == 0 || c.status == 3;
        EXPECT_EQ(read_file(root + "/proc/cmdline") == "before\n", !started);
    }
}

TEST(CameraSimEnv, PrintsBothCopiesThenTheChosenEntries) {
    std::string root = init_camera();
    CliRun r = camera_sim({"env", root});
    EXPECT_EQ(r.status, 0);
    std::string expected = "copy1: crc good flag 1\ncopy2: crc good flag 2\n";
    for (const auto& e : kStockSlot1) {
        expected += e + "\n";
    }
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");

    // No valid copy is a failure, after both copies' lines.
    std::string blank = init_camera({"--blank"});
    r = camera_sim({"env", blank});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "copy1: crc bad flag 255\ncopy2: crc bad flag 255\n");
    EXPECT_EQ(r.err, "camera-sim: neither environment copy is valid\n");
}

TEST(CameraSimEnv, ChoosesBetweenTwoGoodCopiesByTheFlashType) {
    struct Case {
        const char* name;
        bool nor;
        uint8_t flag1, flag2;
        const char* chosen;  // "fs1" when copy 1 is taken, "fs2" for copy 2
    } cases[] = {
        {"NAND higher counter", false, 5, 6, "fs2"},
        {"NAND lower counter", false, 6, 5, "fs1"},
        {"NAND equal", false, 7, 7, "fs1"},
        {"NAND wrapped 255 0", false, 255, 0, "fs2"},
        {"NAND wrapped 0 255", false, 0, 255, "fs1"},
        {"NAND 0 and 1", false, 0, 1, "fs2"},
        {"NOR copy 1 active", true, 1, 0, "fs1"},
        {"NOR copy 2 active", true, 0, 1, "fs2"},
        {"NOR copy 1 erased flag", true, 0xFF, 0, "fs1"},
        {"NOR copy 2 erased flag", true, 0, 0xFF, "fs2"},
        {"NOR both active", true, 1, 1, "fs1"},
        {"NOR both erased", true, 0xFF, 0xFF, "fs1"},
        {"NOR other values", true, 2, 3, "fs1"},
        {"NOR active against erased", true, 1, 0xFF, "fs2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> options;
        if (c.nor) {
            options = {"--env-flash", "nor"};
        }
        // Copy 1 from a slot-1 camera, copy 2 from a slot-2 one: the booted slot shows which
        // copy was taken. The flag byte lies outside the CRC, so both stay good.
        std::string root = init_camera(options);
        put_kernel(root, 2);
        options.insert(options.end(), {"--slot", "2"});
        std::string copy1 = read_file(root + "/dev/mtd1");
        std::string copy2 = read_file(init_camera(options) + "/dev/mtd2");
        copy1[4] = char(c.flag1);
        copy2[4] = char(c.flag2);
        testing_support::write_file(root + "/dev/mtd1", copy1);
        testing_support::write_file(root + "/dev/mtd2", copy2);
        CliRun r = camera_sim({"boot", root});
        EXPECT_EQ(r.out,
                  std::string("boot: kernel ker") + c.chosen[2] + " rootfs " + c.chosen + "\n");
    }
}

TEST(CameraSimEnv, ReadsTheCopiesAsTheBootLoaderDoes) {
    // The reader's own CRC is the IEEE one of the copies' format.
    const std::string check = "123456789";
    EXPECT_EQ(boot_env_crc32(reinterpret_cast<const uint8_t*>(check.data()), check.size()),
              0xCBF43926u);

    struct Case {
        const char* name;
        // Edits a stock camera whose copy 1 names slot 2 and is current (counter 3).
        std::function<void(const std::string& root)> edit;
        int status;
        std::string copies;  // the two copy lines of `env`
        std::string boot;    // the slot booted, or the boot's message
    } cases[] = {
        {"copy 1 current", [](const std::string&) {}, 0,
         "copy1: crc good flag 3\ncopy2: crc good flag 2\n", "boot: kernel ker2 rootfs fs2\n"},
        // A weak cell inside copy 1's data breaks its CRC: copy 2 is taken.
        {"weak cell in copy 1",
         [](const std::string& root) {
             testing_support::write_file(root + "/dev/mtd1.conf",
                                         read_file(root + "/dev/mtd1.conf") + "weak=100\n");
         },
         0, "copy1: crc bad flag 3\ncopy2: crc good flag 2\n", "boot: kernel ker1 rootfs fs1\n"},
        // The boot loader cannot read a copy in a bad block, and takes the other one.
        {"copy 1 in a bad block",
         [](const std::string& root) {
             testing_support::write_file(root + "/dev/mtd1.conf",
                                         read_file(root + "/dev/mtd1.conf") + "bad=0\n");
         },
         0, "copy1: unreadable, its first erase block is bad\ncopy2: crc good flag 2\n",
         "boot: kernel ker1 rootfs fs1\n"},
        {"copies on NAND and NOR",
         [](const std::string& root) {
             testing_support::write_file(root + "/dev/mtd2.conf", "type=nor\nerasesize=524288\n");
         },
         1, "",
         "camera-sim: the environment copies lie on flash of different kinds (/dev/mtd1 NAND, "
         "/dev/mtd2 NOR)\n"},
        {"copy device missing",
         [](const std::string& root) { std::remove((root + "/dev/mtd2.conf").c_str()); }, 1, "",
         "/dev/mtd2 is no MTD device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string root = init_camera();
        put_kernel(root, 2);
        std::string copy1 = read_file(init_camera({"--slot", "2"}) + "/dev/mtd1");
        copy1[4] = 3;
        testing_support::write_file(root + "/dev/mtd1", copy1);
        c.edit(root);
        CliRun env = camera_sim({"env", root});
        CliRun boot = camera_sim({"boot", root});
        EXPECT_EQ(env.status, c.status);
        EXPECT_EQ(boot.status, c.status);
        EXPECT_EQ(env.out.substr(0, c.copies.size()), c.copies);
        if (c.status == 0) {
            EXPECT_EQ(boot.out, c.boot);
            EXPECT_EQ(env.err + boot.err, "");
        } else {
            EXPECT_EQ(env.out + boot.out, "");
            EXPECT_EQ(env.err, boot.err);
            EXPECT_NE(boot.err.find(c.boot), std::string::npos) << boot.err;
            EXPECT_NE(boot.err, "");
        }
    }
}

TEST(CameraSimMap, DrawsBlocksRecordsAndBootTexts) {
    std::string root = init_camera({"--bad", "mtd6:3"});
    // A power cut's record points at ker2's block 1.
    testing_support::write_file(root + "/sim/powercut",
                                "dev=/dev/mtd4\nchange=erase\noffset=131072\nlength=131072\n"
                                "block=1\n");
    CliRun r = camera_sim({"map", root});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // uboot: 128 KiB of data fill its first block; the copies 256 KiB, two blocks; the
    // kernel and file system end inside a block.
    EXPECT_EQ(r.out,
              "mtd0   uboot      #.        43.0.1.5  2023/6/1\n"
              "mtd1   env1       ##..      copy 1: crc good, flag 1\n"
              "mtd2   env2       ##..      copy 2: crc good, flag 2, taken at boot\n"
              "mtd3   ker1       #+..      43.7.0.80  2024/1/15  named by bootcmd\n"
              "mtd4   ker2       .!..      -\n"
              "mtd5   fs1        ###+....  43.7.0.80  2024/1/15  named by bootargs\n"
              "mtd6   fs2        ...X....  -\n"
              "mtd7   cfg        .         -\n"
              "mtd8   oem        .         -\n"
              "mtd9   rsd        .         -\n"
              "mtd10  lorawanns  .         -\n"
              "\n"
              "boot: copy 2, bootcmd names ker1, bootargs names fs1\n"
              "# written  + partly written  . erased  X bad  ! torn by a power cut; one mark "
              "per erase block, 64 a line\n");
}

TEST(CameraSimMap, ShowsWhatIsMissingAndWrapsLongRows) {
    std::string root = init_camera({"--blank"});
    // 128 blocks of 8 KiB in fs1: two lines of 64.
    testing_support::write_file(root + "/dev/mtd5.conf",
                                "type=nand\nerasesize=8192\nwritesize=2048\n");
    CliRun r = camera_sim({"map", root});
    EXPECT_EQ(r.status, 0);
    const std::string erased64(64, '.');
    EXPECT_NE(r.out.find("mtd1   env1       ...." + std::string(60, ' ') +
                         "  copy 1: crc bad, flag 255\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("mtd5   fs1        " + erased64 + "  -\n                  " + erased64 +
                         "\nmtd6"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\nboot: no valid environment copy\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\033["), std::string::npos);  // no colour off a terminal

    CliRun none = camera_sim({"map", make_temp_dir()});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("has no flash devices"), std::string::npos) << none.err;
}

TEST(CameraSim, ExecutablesWorkOnTheirOwn) {
#if TESTS_CAN_SPAWN
    std::string root = make_temp_dir() + "/cam";
    auto init = testing_support::run({testing_support::camera_sim_exe(), "init", root});
    EXPECT_EQ(init.status, 0) << init.err;
    auto env = testing_support::run({testing_support::camera_sim_exe(), "env", root});
    EXPECT_EQ(env.status, 0);
    EXPECT_EQ(env.out.rfind("copy1: crc good flag 1\ncopy2: crc good flag 2\n", 0), 0u);
    auto boot = testing_support::run({testing_support::camera_sim_exe(), "boot", root});
    EXPECT_EQ(boot.status, 0);
    EXPECT_EQ(boot.out, "boot: kernel ker1 rootfs fs1\n");
    auto bad = testing_support::run({testing_support::camera_sim_exe(), "init"});
    EXPECT_EQ(bad.status, 2);
    // A power cut at the first flash change of the environment kills init, and no copy
    // is valid.
    auto cut = testing_support::run({testing_support::camera_sim_exe(), "init", root},
                                    {{"UPDATE_SIM_POWERCUT", "1"}});
    EXPECT_EQ(cut.status, 128 + 9);
    env = testing_support::run({testing_support::camera_sim_exe(), "env", root});
    EXPECT_EQ(env.out, "copy1: crc bad flag 255\ncopy2: crc bad flag 255\n");
#else
    GTEST_SKIP() << NO_SPAWN_REASON;
#endif
}
