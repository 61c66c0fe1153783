// The boot-configuration options of update-sim end to end: setters, the slot switch, the
// information display, and the switch under power cuts.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "env/env.h"
#include "sim/camera/camera.h"
#include "sim/sim.h"
#include "support/camera.h"
#include "support/env_copies.h"
#include "support/image.h"
#include "support/run.h"

namespace {

using testing_support::RunResult;

const std::string kStockArgs1 =
    "mem=256M console=ttyAMA0,115200 ubi.mtd=fs1 root=ubi0:rootfs rw rootfstype=ubifs "
    "init=/linuxrc";
const std::string kStockArgs2 =
    "mem=256M console=ttyAMA0,115200 ubi.mtd=fs2 root=ubi0:rootfs rw rootfstype=ubifs "
    "init=/linuxrc";

using testing_support::make_camera;

using testing_support::update_sim;

RunResult camera_boot(const std::string& root) {
    return testing_support::run({testing_support::camera_sim_exe(), "boot", root});
}

std::string read(const std::string& root, const std::string& rel) {
    return testing_support::read_file(root + "/" + rel);
}

// The variable as a fresh load of the camera's environment finds it; "<none>" if absent.
std::string stored(const std::string& root, const char* name) {
    sim::set_root(root);
    std::string value = "<load failed>";
    if (hs_env_load() == 0) {
        const char* v = hs_getenv(name);
        value = v == nullptr ? "<none>" : v;
    }
    hs_env_free();
    return value;
}

bool both_copies_good(const std::string& root) {
    return testing_support::read_env_copy(root + "/dev/mtd1").crc_good &&
           testing_support::read_env_copy(root + "/dev/mtd2").crc_good;
}

struct SetterCase {
    std::vector<std::string> args;
    const char* variable;
    std::string value;
};

TEST(BootOptions, EverySetterStoresItsVariable) {
    SKIP_UNLESS_SPAWN();
    const SetterCase cases[] = {
        {{"--cmdline", "console=ttyS0 ubi.mtd=fs2"}, "bootargs", "console=ttyS0 ubi.mtd=fs2"},
        {{"-C", "a=b c"}, "bootargs", "a=b c"},
        {{"--bootargs", "console=ttyS0 ubi.mtd=fs2"}, "bootargs", "console=ttyS0 ubi.mtd=fs2"},
        {{"--bootcmd", "nand read ker2; bootm"}, "bootcmd", "nand read ker2; bootm"},
        {{"--sn", "SN0001"}, "sn", "SN0001"},
        {{"-N", ""}, "sn", ""},
        {{"--delay", "7"}, "bootdelay", "7"},
        {{"-D", "300"}, "bootdelay", "44"},
        {{"-D", "0"}, "bootdelay", "0"},
        {{"--pri_file", "fw.bin"}, "bootfile", "fw.bin"},
        {{"--serverip", "10.0.0.9"}, "serverip", "10.0.0.9"},
        {{"--eth0_mac", "not a mac"}, "ethaddr", "not a mac"},
        {{"-E", "00:11:22:33:44:55"}, "ethaddr", "00:11:22:33:44:55"},
        {{"--eth0_ip", "192.168.1.10"}, "ipaddr", "192.168.1.10"},
        {{"--eth0_mask", "255.255.255.0"}, "netmask", "255.255.255.0"},
        {{"--eth0_gw", "192.168.1.1"}, "gateway", "192.168.1.1"},
        {{"--wifi0_mac", "66:77:88:99:aa:bb"}, "wifimac", "66:77:88:99:aa:bb"},
        {{"-W", "x"}, "wifimac", "x"},
        {{"--wifi0_ip", "10.1.1.2"}, "wifiip", "10.1.1.2"},
        {{"--wifi0_mask", "255.0.0.0"}, "wifinm", "255.0.0.0"},
        {{"--wifi0_gw", "10.1.1.1"}, "wifigw", "10.1.1.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        std::string root = make_camera();
        RunResult r = update_sim(root, c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(stored(root, c.variable), c.value);
        EXPECT_TRUE(both_copies_good(root));
    }
}

TEST(BootOptions, NoOpSettersSucceedWithoutWriting) {
    SKIP_UNLESS_SPAWN();
    std::string root = make_camera();
    std::string mtd1 = read(root, "dev/mtd1"), mtd2 = read(root, "dev/mtd2");
    RunResult r = update_sim(root, {"--auto_boot", "1", "--auto_dl", "0", "--pri_addr", "0x1000"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_TRUE(read(root, "dev/mtd1") == mtd1 && read(root, "dev/mtd2") == mtd2);
}

// The bytes written to the first environment device, from ROOT/sim/stats.
uint64_t written_to_mtd1(const std::string& root) {
    std::istringstream stats(read(root, "sim/stats"));
    std::string line;
    while (std::getline(stats, line)) {
        if (line.rfind("/dev/mtd1 ", 0) == 0) {
            auto at = line.find("written=");
            return std::stoull(line.substr(at + 8));
        }
    }
    return 0;
}

TEST(BootOptions, RepeatedSetterKeepsTheLaterValueAndSavesEachTime) {
    SKIP_UNLESS_SPAWN();
    std::string once = make_camera();
    ASSERT_EQ(update_sim(once, {"-N", "A"}).status, 0);
    std::string twice = make_camera();
    RunResult r = update_sim(twice, {"-N", "A", "-N", "B"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(stored(twice, "sn"), "B");
    EXPECT_GT(written_to_mtd1(once), 0u);
    EXPECT_EQ(written_to_mtd1(twice), 2 * written_to_mtd1(once));
}

TEST(BootOptions, FailingSetterDoesNotStopTheNextOne) {
    SKIP_UNLESS_SPAWN();
    std::string root = make_camera();
    // Fill the environment so that 100 bytes stay free: room for "sn=X", not for a long
    // server address.
    auto copy = testing_support::read_env_copy(root + "/dev/mtd2");
    size_t used = 0;
    for (const auto& e : copy.entries) {
        used += e.size() + 1;
    }
    const std::string filler(kEnvDataCapacity - used - 100 - 2 - 6, 'f');
    sim::set_root(root);
    ASSERT_EQ(hs_env_load(), 0);
    ASSERT_EQ(hs_setenv("filler", filler.c_str()), 0);
    hs_env_free();

    RunResult r = update_sim(root, {"--serverip", std::string(300, '9'), "--sn", "X"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err,
              "Error: environment overflow, \"serverip\" deleted\n"
              "update tftpd ip address faild.\n");
    EXPECT_EQ(r.out.rfind("Usage:", 0), 0u) << r.out;
    EXPECT_EQ(stored(root, "sn"), "X");
    EXPECT_EQ(stored(root, "serverip"), "<none>");
}

TEST(BootOptions, SwitchNamesTheOtherSlotAndReboots) {
    SKIP_UNLESS_SPAWN();
    struct {
        int from, to;
        std::string bootargs;
    } cases[] = {{1, 2, kStockArgs2}, {2, 1, kStockArgs1}, {1, 1, kStockArgs1}};
    for (const auto& c : cases) {
        SCOPED_TRACE("from " + std::to_string(c.from) + " to " + std::to_string(c.to));
        CameraOptions o;
        o.slot = c.from;
        std::string root = make_camera(o);
        testing_support::install_other_slot(root);
        RunResult r = update_sim(root, {"-S", std::to_string(c.to)});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "\tFilesys will switch to fs" + std::to_string(c.to) + " after reboot!\n");
        EXPECT_EQ(r.err, "");
        std::string events = read(root, "sim/events");
        EXPECT_NE(events.find("sleep 3\nreboot\n"), std::string::npos) << events;
        EXPECT_EQ(stored(root, "bootargs"), c.bootargs);
        EXPECT_EQ(stored(root, "bootcmd"), "nand read 0x42000000 ker" + std::to_string(c.to) +
                                               " 0x800000; bootm 0x42000000");
        RunResult boot = camera_boot(root);
        EXPECT_EQ(boot.status, 0) << boot.out << boot.err;
        EXPECT_NE(boot.out.find("boot: kernel ker" + std::to_string(c.to) + " rootfs fs" +
                                std::to_string(c.to)),
                  std::string::npos)
            << boot.out;
    }
}

// bootcmd names the slot it loads by every kernel name, and bootargs the root file
// system by the word the running slot is read from: -u and -S edit all of them, and the
// boot loader loads, and the kernel mounts, the slot --status names. Texts that name both
// slots are refused before anything is written, and name no next slot.
TEST(BootOptions, BootTextsNameOneSlotWholly) {
    SKIP_UNLESS_SPAWN();
    const std::string load = "nand read 0x42000000 ker1 0x800000; ";
    struct {
        const char* name;
        std::string bootargs, bootcmd;
    } cases[] = {
        {"an echo naming the kernel", kStockArgs1,
         "echo \"loading ker1\"; " + load + "bootm 0x42000000"},
        {"two loads of the kernel", kStockArgs1,
         load + "nand read 0x42800000 ker1 0x800000; bootm 0x42000000"},
        {"another =fs before the root file system", "recovery=fs1 " + kStockArgs1,
         load + "bootm 0x42000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CameraOptions o;
        o.set = {{"bootargs", c.bootargs}, {"bootcmd", c.bootcmd}};
        std::string root = make_camera(o);
        testing_support::write_file(root + "/proc/cmdline", c.bootargs + "\n");
        for (int to : {2, 1}) {
            SCOPED_TRACE("-u into slot " + std::to_string(to));
            testing_support::write_file(root + "/dev/shm/updateFM.bin",
                                        testing_support::read_file(testing_support::make_image(
                                            testing_support::make_temp_dir())));
            RunResult r = update_sim(root, {"-u"});
            ASSERT_EQ(r.status, 0) << r.err;
            // Back in slot 1 the texts are those the camera started with.
            std::string want_cmd = c.bootcmd, want_args = c.bootargs;
            for (size_t at = 0; to == 2 && (at = want_cmd.find("ker1", at)) != std::string::npos;) {
                want_cmd[at + 3] = '2';
            }
            if (to == 2) {
                want_args.replace(want_args.find("ubi.mtd=fs1") + 10, 1, "2");
            }
            EXPECT_EQ(stored(root, "bootcmd"), want_cmd);
            EXPECT_EQ(stored(root, "bootargs"), want_args);
            const std::string status = update_sim(root, {"--status"}).out;
            EXPECT_NE(status.find("next_slot=" + std::to_string(to) + "\n"), std::string::npos)
                << status;
            RunResult boot = camera_boot(root);
            EXPECT_EQ(boot.status, 0) << boot.err;
            EXPECT_EQ(boot.out, "boot: kernel ker" + std::to_string(to) + " rootfs fs" +
                                    std::to_string(to) + "\n");
        }
    }

    const std::string both_cmd = load + "nand read 0x42800000 ker2 0x800000; bootm 0x42000000";
    const std::string both_args = kStockArgs1 + " ubi.mtd=fs2";
    struct {
        const char* name;
        std::string bootargs, bootcmd;
        std::vector<std::string> args;
        int status;
        std::string err;
        // -u: the gate stores the product code in the environment; no slot is written.
        std::string changed = "mtd1 mtd2";
    } refused[] = {
        {"-u, bootcmd naming both slots",
         kStockArgs1,
         both_cmd,
         {"-u"},
         252,
         "Error: bootcmd loads kernels of both slots (ker1 and ker2): nothing is written\n"},
        {"-u, bootargs naming both slots",
         both_args,
         load + "bootm",
         {"-u"},
         252,
         "Error: bootargs names the root file systems of both slots (ubi.mtd=fs1 and "
         "ubi.mtd=fs2): nothing is written\n"},
        {"-S, bootcmd naming both slots",
         kStockArgs1,
         both_cmd,
         {"-S", "2"},
         255,
         "Error: bootcmd loads kernels of both slots (ker1 and ker2): it is left as it is\n"
         "switch system faild.\n",
         ""},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        CameraOptions o;
        o.set = {{"bootargs", c.bootargs}, {"bootcmd", c.bootcmd}};
        std::string root = make_camera(o);
        testing_support::install_other_slot(root);
        testing_support::write_file(root + "/proc/cmdline", kStockArgs1 + "\n");
        testing_support::write_file(root + "/dev/shm/updateFM.bin",
                                    testing_support::read_file(testing_support::make_image(
                                        testing_support::make_temp_dir())));
        const std::vector<std::string> before = testing_support::partition_bytes(root);
        RunResult r = update_sim(root, c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(testing_support::changed_partitions(root, before), c.changed);
        const std::string status = update_sim(root, {"--status"}).out;
        EXPECT_NE(status.find("next_slot=unknown\n"), std::string::npos) << status;
        RunResult boot = camera_boot(root);
        EXPECT_EQ(boot.status, 5) << boot.out << boot.err;
    }
}

TEST(BootOptions, SwitchWithoutRootFileSystemUsesTheFallback) {
    SKIP_UNLESS_SPAWN();
    CameraOptions o;
    o.set = {{"bootargs", "root=/dev/nfs nfsroot=10.0.0.1:/srv ip=dhcp"}};
    std::string root = make_camera(o);
    testing_support::install_other_slot(root);
    RunResult r = update_sim(root, {"-S", "2"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(stored(root, "bootargs"), kStockArgs2);
    EXPECT_EQ(camera_boot(root).status, 0);
}

TEST(BootOptions, RefusedSwitchChangesNothing) {
    SKIP_UNLESS_SPAWN();
    // device_conf is added to the .conf of both environment devices.
    struct {
        std::string slot, bootcmd, device_conf, err;
        bool whole_slot2 = true;
    } cases[] = {
        {"0", "", "", "Unknown fs index, please choose 1 or 2\n"},
        {"3", "", "", "Unknown fs index, please choose 1 or 2\n"},
        {"2", "bootm 0x42000000", "", "Can't find kernel partition!\n"},
        {"2", "", "fail=open_rw\n",
         std::string("Can't open /dev/mtd2: ") + strerror(EIO) +
             "\nError: can't write fw_env to flash\n"},
        {"2", "", "",
         "Error: ker2 has no record: slot 2 was never written whole, it is not switched to\n",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("-S " + c.slot + " " + c.bootcmd + " " + c.device_conf);
        CameraOptions o;
        if (!c.bootcmd.empty()) {
            o.set = {{"bootcmd", c.bootcmd}};
        }
        std::string root = make_camera(o);
        if (c.whole_slot2) {
            testing_support::install_other_slot(root);
        }
        for (const char* conf : {"/dev/mtd1.conf", "/dev/mtd2.conf"}) {
            testing_support::write_file(root + conf, read(root, conf) + c.device_conf);
        }
        std::string mtd1 = read(root, "dev/mtd1"), mtd2 = read(root, "dev/mtd2");
        RunResult r = update_sim(root, {"-S", c.slot});
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, c.err + "switch system faild.\n");
        EXPECT_EQ(r.out, testing_support::read_file(TEST_DATA_DIR "/help.txt"));
        EXPECT_EQ(read(root, "sim/events").find("reboot"), std::string::npos);
        EXPECT_TRUE(read(root, "dev/mtd1") == mtd1 && read(root, "dev/mtd2") == mtd2);
    }
}

// The switch is stored before the reboot is asked for, so a refused reboot is reported
// while the next boot still takes the new slot.
TEST(BootOptions, FailingRebootIsReportedAfterTheSwitch) {
    SKIP_UNLESS_SPAWN();
    std::string root = make_camera();
    testing_support::install_other_slot(root);
    testing_support::write_file(root + "/sim/camera.conf",
                                read(root, "sim/camera.conf") + "fail_commands=reboot\n");
    RunResult r = update_sim(root, {"-S", "2"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "switch system faild.\n");
    EXPECT_EQ(r.out, "\tFilesys will switch to fs2 after reboot!\n" +
                         testing_support::read_file(TEST_DATA_DIR "/help.txt"));
    EXPECT_NE(read(root, "sim/events").find("sleep 3\nreboot\n"), std::string::npos);
    EXPECT_EQ(stored(root, "bootargs"), kStockArgs2);
}

TEST(BootOptions, VersionThenShowPrintInCommandLineOrder) {
    SKIP_UNLESS_SPAWN();
    CameraOptions o;
    o.blank = true;
    std::string root = make_camera(o);
    sim::set_root(root);
    testing::internal::CaptureStderr();  // the default environment's warning
    ASSERT_EQ(hs_env_load(), 0);
    testing::internal::GetCapturedStderr();
    const char* ker2 = "name:ker2\tver:0x2b02000e\tsize:131072\tdate:0x07e7050a ";
    ASSERT_EQ(hs_setenv("bootcmd", "nand read 0x42000000 ker2 0x800000; bootm"), 0);
    ASSERT_EQ(hs_setenv("ker2", ker2), 0);
    hs_env_free();
    const std::string mtd = "dev:    size   erasesize  name\nmtd4: 00080000 00020000 \"ker2\"\n";
    testing_support::write_file(root + "/proc/mtd", mtd);

    RunResult r = update_sim(root, {"-v", "--show"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, std::string("Tarvex update version: 0.1.0.1\n"
                                 "ker2:(current)\n"
                                 "\tversion = 43.2.0.14\n"
                                 "\tsize    = 128 K\n"
                                 "\tdate    = 2023/5/10\n"
                                 "Tarvex update version: 1.0.1 \n"
                                 "ker2:(current)\n"
                                 "\tversion = 43.2.0.14\n"
                                 "\tsize    = 0x00020000 (128 K)\n"
                                 "\tdate    = 2023/5/10\n"
                                 "\n"
                                 "More details:\n"
                                 "\n"
                                 "Mtd information: \n") +
                         mtd +
                         "bootdelay=5\n"
                         "baudrate=115200\n"
                         "bootcmd=nand read 0x42000000 ker2 0x800000; bootm\n"
                         "ker2=" +
                         ker2 + "\n");
}

// A power cut at any flash change of a switch leaves an environment that boots one slot:
// the old one until the new texts are complete in a copy, the new one after.
TEST(BootOptions, SwitchSurvivesAPowerCutAtEveryFlashChange) {
    SKIP_UNLESS_SPAWN();
    const std::string base = make_camera();
    testing_support::install_other_slot(base);
    int cuts = 0;
    bool saw_old = false, saw_new = false;
    for (int k = 1; k < 10000; ++k) {
        SCOPED_TRACE("cut at flash change " + std::to_string(k));
        std::string root = testing_support::make_temp_dir() + "/camera";
        std::filesystem::copy(base, root, std::filesystem::copy_options::recursive);
        RunResult r = update_sim(root, {"-S", "2"}, {{"UPDATE_SIM_POWERCUT", std::to_string(k)}});
        if (r.status == 0) {
            break;
        }
        ASSERT_EQ(r.status, 128 + 9) << r.err;
        ++cuts;
        RunResult boot = camera_boot(root);
        ASSERT_EQ(boot.status, 0) << boot.out << boot.err;
        bool old_slot = boot.out.find("boot: kernel ker1 rootfs fs1") != std::string::npos;
        bool new_slot = boot.out.find("boot: kernel ker2 rootfs fs2") != std::string::npos;
        ASSERT_TRUE(old_slot || new_slot) << boot.out;
        ASSERT_FALSE(old_slot && saw_new) << "back to the old slot after the new one";
        saw_old |= old_slot;
        saw_new |= new_slot;
    }
    EXPECT_GT(cuts, 0);
    EXPECT_TRUE(saw_old && saw_new) << cuts << " cut points";
    RecordProperty("cut_points", cuts);
}

}  // namespace
