// The options an update client drives the camera with, end to end on update-sim:
// --status (slots, product code and record versions as key=value lines) and --next-slot
// (the slot switch without announcement, wait or reboot).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/camera/camera.h"
#include "support/camera.h"
#include "support/image.h"
#include "support/run.h"

namespace {

using testing_support::RunResult;
using testing_support::update_sim;

using testing_support::make_camera;

std::string read(const std::string& root, const std::string& rel) {
    return testing_support::read_file(root + "/" + rel);
}

std::string events(const std::string& root) {
    std::string path = root + "/sim/events";
    return testing_support::file_exists(path) ? testing_support::read_file(path) : "";
}

// A stock camera (slot 1) that has installed a newer image into slot 2 with -u: both
// slots hold a kernel, a file system and their records, and the next boot takes slot 2.
std::string updated_camera() {
    std::string root = make_camera();
    std::string image = testing_support::make_image(testing_support::make_temp_dir());
    testing_support::write_file(root + "/dev/shm/updateFM.bin", testing_support::read_file(image));
    RunResult r = update_sim(root, {"-u"});
    EXPECT_EQ(r.status, 0) << r.err;
    return root;
}

// The record lines of a stock camera with slot 1 installed.
const std::string kStockRecords =
    "uboot_version=43.0.1.5\n"
    "uboot_date=2023/6/1\n"
    "ker1_version=43.7.0.80\n"
    "ker1_date=2024/1/15\n"
    "fs1_version=43.7.0.80\n"
    "fs1_date=2024/1/15\n";
const std::string kStockCode = "product_code=QZ700K1200PB000R0000T00000000000\n";

TEST(Status, StockCameraAndWhatChangesIt) {
    SKIP_UNLESS_SPAWN();
    struct {
        const char* name;
        int slot;
        std::vector<std::pair<std::string, std::string>> set;
        bool no_chipinfo;
        std::string cmdline;  // replaces /proc/cmdline when not empty
        std::string status;
    } cases[] = {
        {"stock camera",
         1,
         {},
         false,
         "",
         "running_slot=1\nnext_slot=1\n" + kStockCode + kStockRecords},
        {"slot 2 installed",
         2,
         {},
         false,
         "",
         "running_slot=2\nnext_slot=2\n" + kStockCode +
             "uboot_version=43.0.1.5\nuboot_date=2023/6/1\nker2_version=43.7.0.80\n"
             "ker2_date=2024/1/15\nfs2_version=43.7.0.80\nfs2_date=2024/1/15\n"},
        {"kernel and root file system of different slots, a network root running",
         1,
         {{"bootcmd", "nand read 0x42000000 ker2 0x800000; bootm 0x42000000"}},
         false,
         "root=/dev/nfs",
         "running_slot=unknown\nnext_slot=unknown\n" + kStockCode + kStockRecords},
        {"a product code that is not printable",
         1,
         {{"chipinfo", "QZ\x01\n"}},
         false,
         "",
         "running_slot=1\nnext_slot=1\nproduct_code=QZ??\n" + kStockRecords},
        {"no product code",
         1,
         {},
         true,
         "",
         "running_slot=1\nnext_slot=1\nproduct_code=\n" + kStockRecords},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CameraOptions o;
        o.slot = c.slot;
        o.set = c.set;
        o.no_chipinfo = c.no_chipinfo;
        std::string root = make_camera(o);
        if (!c.cmdline.empty()) {
            testing_support::write_file(root + "/proc/cmdline", c.cmdline + "\n");
        }
        std::string mtd1 = read(root, "dev/mtd1"), mtd2 = read(root, "dev/mtd2");
        RunResult r = update_sim(root, {"--status"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, c.status);
        EXPECT_TRUE(read(root, "dev/mtd1") == mtd1 && read(root, "dev/mtd2") == mtd2);
    }
}

TEST(Status, ShowsTheUpdateThatIsPendingAndItsRecords) {
    SKIP_UNLESS_SPAWN();
    std::string root = updated_camera();
    RunResult r = update_sim(root, {"--status"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "running_slot=1\n"
              "next_slot=2\n"
              "product_code=QZ700K1200PB000R0000T00000000000\n"
              "uboot_version=43.0.1.5\n"
              "uboot_date=2023/6/1\n"
              "ker1_version=43.7.0.80\n"
              "ker1_date=2024/1/15\n"
              "ker2_version=43.7.0.81\n"
              "ker2_date=2024/1/15\n"
              "fs1_version=43.7.0.80\n"
              "fs1_date=2024/1/15\n"
              "fs2_version=43.7.0.81\n"
              "fs2_date=2024/1/15\n");
}

// Back and forth between two installed slots: the texts of -S, nothing printed, no
// announcement wait and no reboot; the next boot takes the slot.
TEST(NextSlot, PointsTheNextBootWithoutWaitOrReboot) {
    SKIP_UNLESS_SPAWN();
    std::string root = updated_camera();
    for (int slot : {1, 2, 2, 1}) {
        SCOPED_TRACE("--next-slot " + std::to_string(slot));
        std::string events_before = events(root);
        RunResult r = update_sim(root, {"--next-slot", std::to_string(slot)});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out + r.err, "");
        std::string added = events(root).substr(events_before.size());
        EXPECT_EQ(added.find("sleep"), std::string::npos) << added;
        EXPECT_EQ(added.find("reboot"), std::string::npos) << added;
        RunResult boot = testing_support::run({testing_support::camera_sim_exe(), "boot", root});
        EXPECT_EQ(boot.out, "boot: kernel ker" + std::to_string(slot) + " rootfs fs" +
                                std::to_string(slot) + "\n");
        EXPECT_EQ(read(root, "proc/cmdline"), camera_bootargs(slot) + "\n");
        EXPECT_NE(
            update_sim(root, {"--status"}).out.find("next_slot=" + std::to_string(slot) + "\n"),
            std::string::npos);
    }
}

TEST(NextSlot, RefusalsAreThoseOfTheSwitch) {
    SKIP_UNLESS_SPAWN();
    struct {
        std::string slot, bootcmd, err;
    } cases[] = {
        {"0", "", "Unknown fs index, please choose 1 or 2\n"},
        {"3", "", "Unknown fs index, please choose 1 or 2\n"},
        {"1", "bootm 0x42000000", "Can't find kernel partition!\n"},
        {"2", "",
         "Error: ker2 has no record: slot 2 was never written whole, it is not switched to\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("--next-slot " + c.slot + " " + c.bootcmd);
        CameraOptions o;
        if (!c.bootcmd.empty()) {
            o.set = {{"bootcmd", c.bootcmd}};
        }
        std::string root = make_camera(o);
        std::string mtd1 = read(root, "dev/mtd1"), mtd2 = read(root, "dev/mtd2");
        for (const char* option : {"-S", "--next-slot"}) {
            RunResult r = update_sim(root, {option, c.slot});
            EXPECT_EQ(r.status, 255);
            EXPECT_EQ(r.err, c.err + (option[1] == 'S' ? "switch system faild.\n"
                                                       : "set next slot failed.\n"));
            EXPECT_EQ(r.out, testing_support::read_file(TEST_DATA_DIR "/help.txt"));
            EXPECT_EQ(events(root).find("reboot"), std::string::npos);
            EXPECT_TRUE(read(root, "dev/mtd1") == mtd1 && read(root, "dev/mtd2") == mtd2);
        }
    }
}

}  // namespace
