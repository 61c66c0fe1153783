// Two commands on one camera at once: an update holds the flash lock from before its
// environment load to its exit, so a second command that changes flash waits its bounded
// time and refuses, and a command that only reads runs alongside.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/types.h"
#include "sim/camera/camera.h"
#include "support/camera.h"
#include "support/env_copies.h"
#include "support/image.h"
#include "support/run.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::RunResult;

const std::string kBusy =
    "Error: another command is changing the flash (it holds /dev/mtd1); gave up after 10 s, "
    "try again later\n";

using testing_support::update_sim;

bool wait_for(const std::string& path) {
    for (int i = 0; i < 30000; ++i) {
        if (fs::exists(path)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST(Concurrency, ASecondCommandWaitsForTheUpdateAndRefuses) {
    if (!TESTS_CAN_SPAWN) {
        GTEST_SKIP() << NO_SPAWN_REASON;
    }
    struct Case {
        const char* name;
        std::vector<std::string> second;
        int status;       // of the second command
        std::string err;  // its standard error
    } cases[] = {
        {"update and update", {"-u"}, 236, kBusy},
        {"update and a setter", {"--sn", "SECOND"}, 236, kBusy},
        {"update and -S", {"-S", "1"}, 236, kBusy},
        {"update and --next-slot", {"--next-slot", "1"}, 236, kBusy},
        {"update and --commit", {"--commit"}, 236, kBusy},
        {"update and -a", {"-a"}, 236, kBusy},
        {"update and -v, which only reads", {"-v"}, 0, ""},
    };
    const std::string image =
        read_file(testing_support::make_image(testing_support::make_temp_dir()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root = testing_support::make_temp_dir() + "/camera";
        ASSERT_EQ(camera_init(root, CameraOptions{}), 0);
        testing_support::write_file(root + "/dev/shm/updateFM.bin", image);
        const std::vector<std::string> before = testing_support::partition_bytes(root);

        // The update stops before its first flash change (the gate's save of the product
        // code), holding the lock; the second command runs to its end meanwhile.
        RunResult first;
        std::thread update([&] { first = update_sim(root, {"-u"}, {{"UPDATE_SIM_PAUSE", "1"}}); });
        ASSERT_TRUE(wait_for(root + "/sim/paused"));
        const RunResult second = update_sim(root, c.second);
        EXPECT_EQ(second.status, c.status);
        if (c.status != 0) {
            EXPECT_EQ(second.err, c.err);
            EXPECT_EQ(second.out, "");
            // It waited its bound (virtual time) and changed nothing, not even the log.
            EXPECT_EQ(read_file(root + "/sim/clock"), "10000000\n");
            EXPECT_FALSE(fs::exists(root + "/mnt/nand/upfw.log"));
        } else {
            EXPECT_EQ(second.out.rfind("Tarvex update version: 0.1.0.1\n", 0), 0u) << second.out;
        }
        EXPECT_EQ(testing_support::changed_partitions(root, before), "")
            << "changed while the update was paused";
        fs::remove(root + "/sim/paused");
        update.join();

        // The update went through whole, and nothing of the second command is on flash.
        EXPECT_EQ(first.status, 0) << first.err;
        EXPECT_EQ(read_file(root + "/mnt/nand/upfw.log").substr(256, 16),
                  std::string("update success!\n"));
        EXPECT_EQ(testing_support::changed_partitions(root, before), "mtd1 mtd2 mtd4 mtd6");
        for (int mtd : {1, 2}) {
            const auto copy =
                testing_support::read_env_copy(root + "/dev/mtd" + std::to_string(mtd));
            EXPECT_TRUE(copy.crc_good) << "copy " << mtd;
            EXPECT_EQ(testing_support::env_value(copy, "bootcmd"),
                      "nand read 0x42000000 ker2 0x800000; bootm 0x42000000");
            bool found = true;
            testing_support::env_value(copy, "sn", &found);
            EXPECT_FALSE(found) << "copy " << mtd;
            EXPECT_NE(testing_support::env_value(copy, "fs2").find("ver:0x2b070051"),
                      std::string::npos);
        }
        EXPECT_EQ(read_file(root + "/sim/events").find("reboot"), std::string::npos);
        const RunResult boot =
            testing_support::run({testing_support::camera_sim_exe(), "boot", root});
        EXPECT_EQ(boot.out, "boot: kernel ker2 rootfs fs2\n") << boot.err;
    }
}

}  // namespace
