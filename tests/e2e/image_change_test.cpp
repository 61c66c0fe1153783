// The image changed under an update, as anyone who can write /dev/shm could change it:
// camera.conf's tamper= hook rewrites bytes of it in place, or renames another image over
// it, right before a chosen flash change of update-sim -u. The run works on the file it
// opened and checked, and a slot whose written bytes differ from that file's header is
// never switched to.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/types.h"
#include "sim/camera/camera.h"
#include "support/camera.h"
#include "support/env_copies.h"
#include "support/image.h"
#include "support/run.h"

namespace {

using testing_support::read_file;
using testing_support::RunResult;

// Flash changes on the small camera: the gate's store of the product code saves both
// environment copies (4 erase blocks and 256 pages each); the kernel of make_image fills 4
// pages of one block (its partition's 4 blocks are erased first), and its record is one
// more save.
constexpr int kSave = 2 * (4 + 256);
constexpr int kGateChanges = kSave;
constexpr int kKernelChanges = 4 + 4 + kSave;

std::string hex(const std::string& bytes) {
    std::string out;
    char two[3];
    for (unsigned char c : bytes) {
        snprintf(two, sizeof two, "%02x", c);
        out += two;
    }
    return out;
}

TEST(ImageChange, AnImageChangedAfterItsCheckNeverGetsTheSlotSwitched) {
    if (!TESTS_CAN_SPAWN) {
        GTEST_SKIP() << NO_SPAWN_REASON;
    }
    const std::string dir = testing_support::make_temp_dir();
    const std::string image = read_file(testing_support::make_image(dir));
    // An older image with a valid header and CRCs: the gate refuses it (older than the
    // running file system).
    const std::string older = read_file(testing_support::make_image(
        testing_support::make_temp_dir(), 0x2b070040, make_date(2023, 1, 1)));
    const uint32_t ker_at = testing_support::le32_at(image, testing_support::entry_at(kCompKer, 0));
    const uint32_t fs_at = testing_support::le32_at(image, testing_support::entry_at(kCompFs, 0));
    const std::string path = "/dev/shm/updateFM.bin";
    struct Case {
        const char* name;
        std::string tamper;  // camera.conf's tamper= entry
        int status;
        std::string err;      // a text standard error holds
        bool switched;        // the camera boots slot 2, which holds the checked image
        std::string changed;  // the partitions written
    } cases[] = {
        {"an older image renamed over the path during the gate",
         std::to_string(1) + ":rename:/dev/shm/older.bin:" + path, 0, "", true,
         "mtd1 mtd2 mtd4 mtd6"},
        {"kernel bytes rewritten before the check",
         std::to_string(1) + ":write:" + path + ":" + std::to_string(ker_at + 10) + ":" +
             hex("\x5a"),
         254, "Verify update firmware faild!\n", false, "mtd1 mtd2"},
        {"kernel bytes rewritten after the check",
         std::to_string(kGateChanges + 1) + ":write:" + path + ":" + std::to_string(ker_at + 10) +
             ":" + hex("\x5a"),
         14, "Check flash data crc failed. \n", false, "mtd1 mtd2 mtd4"},
        {"file-system bytes rewritten after the kernel was written",
         std::to_string(kGateChanges + kKernelChanges + 1) + ":write:" + path + ":" +
             std::to_string(fs_at + 3000) + ":" + hex("\x5a\x5a"),
         14, "Check flash data crc failed. \n", false, "mtd1 mtd2 mtd4 mtd6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root = testing_support::make_temp_dir() + "/camera";
        ASSERT_EQ(camera_init(root, CameraOptions{}), 0);
        testing_support::write_file(root + path, image);
        testing_support::write_file(root + "/dev/shm/older.bin", older);
        testing_support::write_file(
            root + "/sim/camera.conf",
            read_file(root + "/sim/camera.conf") + "tamper=" + c.tamper + "\n");
        const std::vector<std::string> before = testing_support::partition_bytes(root);
        const RunResult r = testing_support::run({testing_support::update_sim_exe(), "-u"},
                                                 {{"UPDATE_SIM_ROOT", root}});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_NE(read_file(root + "/sim/events").find("tamper "), std::string::npos);
        EXPECT_EQ(testing_support::changed_partitions(root, before), c.changed);
        for (int mtd : {1, 2}) {
            const auto copy =
                testing_support::read_env_copy(root + "/dev/mtd" + std::to_string(mtd));
            EXPECT_TRUE(copy.crc_good) << "copy " << mtd;
            bool recorded = false;
            const std::string fs2 = testing_support::env_value(copy, "fs2", &recorded);
            EXPECT_EQ(recorded, c.switched) << "copy " << mtd;
            if (c.switched) {
                // The versions of the image the gate checked, not of the one renamed in.
                EXPECT_NE(fs2.find("ver:0x2b070051"), std::string::npos) << fs2;
            }
        }
        const RunResult boot =
            testing_support::run({testing_support::camera_sim_exe(), "boot", root});
        EXPECT_EQ(boot.out,
                  c.switched ? "boot: kernel ker2 rootfs fs2\n" : "boot: kernel ker1 rootfs fs1\n")
            << boot.err;
        if (c.switched) {
            const uint32_t fs_size =
                testing_support::le32_at(image, testing_support::entry_at(kCompFs, 4));
            EXPECT_TRUE(read_file(root + "/dev/mtd6").substr(0, fs_size) ==
                        image.substr(fs_at, fs_size));
        }
    }
}

// What stands at the image path must be a regular file, opened without following a link:
// a link, a folder or a FIFO there is refused at once (a FIFO would otherwise hold the
// open), with nothing written but the refusal's log.
TEST(ImageChange, OnlyARegularFileIsTaken) {
    if (!TESTS_CAN_SPAWN) {
        GTEST_SKIP() << NO_SPAWN_REASON;
    }
    const std::string image =
        read_file(testing_support::make_image(testing_support::make_temp_dir()));
    const std::string path = "/dev/shm/updateFM.bin";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::function<void(const std::string& host)> plant;
        int status;
        std::string err;
        bool logged;
    } cases[] = {
        {"a link to an image elsewhere",
         {"-u"},
         [](const std::string& host) {
             std::filesystem::create_symlink("/mnt/nand/image.bin", host);
         },
         255,
         "open output imager!\n: Too many levels of symbolic links\n",
         true},
        {"a folder",
         {"-a"},
         [](const std::string& host) { std::filesystem::create_directory(host); },
         255,
         "open output imager!\n: Is a directory\n",
         true},
        {"a FIFO",
         {"-u"},
         [](const std::string& host) { ASSERT_EQ(::mkfifo(host.c_str(), 0666), 0); },
         255,
         "open output imager!\n: Invalid argument\n",
         true},
        {"a link, listed",
         {"-l"},
         [](const std::string& host) {
             std::filesystem::create_symlink("/mnt/nand/image.bin", host);
         },
         255,
         "open output imager: Too many levels of symbolic links\nList upfw "
         "/dev/shm/updateFM.bin infomation failed!\n",
         false},
        {"a folder, listed",
         {"-l"},
         [](const std::string& host) { std::filesystem::create_directory(host); },
         255,
         "Error: \"/dev/shm/updateFM.bin\" is not a regular file: Is a directory\nList upfw "
         "/dev/shm/updateFM.bin infomation failed!\n",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root = testing_support::make_temp_dir() + "/camera";
        ASSERT_EQ(camera_init(root, CameraOptions{}), 0);
        testing_support::write_file(root + "/mnt/nand/image.bin", image);
        c.plant(root + path);
        const std::vector<std::string> before = testing_support::partition_bytes(root);
        const RunResult r = testing_support::update_sim(root, c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
        EXPECT_EQ(std::filesystem::exists(root + "/mnt/nand/upfw.log"), c.logged);
        EXPECT_EQ(testing_support::changed_partitions(root, before), "");
        EXPECT_EQ(read_file(root + "/mnt/nand/image.bin"), image);
    }
}

}  // namespace
