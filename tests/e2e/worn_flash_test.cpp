// A camera whose NAND wears, end to end on update-sim: an update over a block that no
// longer erases and one whose page no longer programs succeeds, the camera boots it, the
// map shows the blocks the tool marked, and every later update succeeds too.
#include <gtest/gtest.h>

#include <string>

#include "support/camera.h"
#include "support/image.h"
#include "support/run.h"

namespace {

using testing_support::read_file;
using testing_support::RunResult;

RunResult camera_sim(const std::string& what, const std::string& root) {
    return testing_support::run({testing_support::camera_sim_exe(), what, root});
}

TEST(WornFlash, UpdatesOverWornBlocksSucceedNowAndLater) {
    SKIP_UNLESS_SPAWN();
    const std::string root = testing_support::make_camera();
    // ker2's first block no longer erases; the second page of fs2 no longer programs.
    // Both fail for good.
    testing_support::set_device_conf(4, "fail", "erase:0");
    testing_support::set_device_conf(6, "fail", "write:1");
    const std::string image = testing_support::make_image(testing_support::make_temp_dir());
    testing_support::write_file(root + "/dev/shm/updateFM.bin", read_file(image));

    RunResult r = testing_support::update_sim(root, {"-u"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("flash_erase: /dev/mtd4: erase at 0x0: Input/output error\n"
                         "Block at 0 does not erase: marked bad\n"
                         "Bad block at 0, 1 block(s) from 0 will be skipped\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Page at 800 does not program: block at 0 marked bad\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(read_file(root + "/dev/mtd4.conf").find("\nmarked=0\n"), std::string::npos);
    EXPECT_NE(read_file(root + "/dev/mtd6.conf").find("\nmarked=0\n"), std::string::npos);
    RunResult boot = camera_sim("boot", root);
    EXPECT_EQ(boot.status, 0);
    EXPECT_EQ(boot.out, "boot: kernel ker2 rootfs fs2\n");

    const std::string map = camera_sim("map", root).out;
    EXPECT_NE(map.find("mtd4   ker2       M+.."), std::string::npos) << map;
    EXPECT_NE(map.find("mtd6   fs2        M+......"), std::string::npos) << map;
    EXPECT_NE(map.find("M marked bad by the tool"), std::string::npos) << map;

    // Into slot 1, then into the worn slot 2 again: the marked blocks are bad blocks now.
    for (int slot : {1, 2}) {
        SCOPED_TRACE(slot);
        r = testing_support::update_sim(root, {"-u"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("marked bad"), std::string::npos) << r.err;
        boot = camera_sim("boot", root);
        EXPECT_EQ(boot.out, "boot: kernel ker" + std::to_string(slot) + " rootfs fs" +
                                std::to_string(slot) + "\n");
    }
    EXPECT_NE(read_file(root + "/dev/mtd4.conf").find("\nmarked=0\n"), std::string::npos);
}

}  // namespace
