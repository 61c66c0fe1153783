// A camera from init, as the tool sees it through the simulator: the devices open with
// the geometry of their .conf files and the environment store loads the current copy.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>

#include <cstring>

#include "env/env.h"
#include "platform/sys.h"
#include "support/camera.h"
#include "support/image.h"
#include "support/run.h"

// Sets up simulated cameras through the support helpers and checks them from two sides. The first
// test opens a device with the sys:: calls and loads the environment store, once with NAND and
// once with NOR environment flash. The second changes the camera's files directly and reads them
// back, so that other tests can rely on those edits.
TEST(CameraFixture, StoreLoadsTheCurrentCopyOfNandAndNorCameras) {
    for (bool nor : {false, true}) {
        SCOPED_TRACE(nor ? "NOR" : "NAND");
        CameraOptions options;
        options.env_nor = nor;
        options.slot = 2;
        testing_support::make_camera(options);
        int fd = sys::open("/dev/mtd1", O_RDONLY);
        ASSERT_GE(fd, 0);
        mtd_info_user info{};
        ASSERT_EQ(sys::ioctl(fd, MEMGETINFO, &info), 0);
        EXPECT_EQ(info.type, nor ? MTD_NORFLASH : MTD_NANDFLASH);
        // NAND gives the 524288-byte partition four erase blocks of 131072 bytes, while NOR makes
        // it a single block.
        EXPECT_EQ(info.erasesize, nor ? 524288u : 131072u);
        EXPECT_EQ(info.size, 524288u);
        sys::close(fd);

        testing::internal::CaptureStderr();
        ASSERT_EQ(hs_env_load(), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        ASSERT_NE(hs_getenv("fs2"), nullptr);
        EXPECT_STREQ(hs_getenv("fs2"), "name:fs2\tver:0x2b070050\tsize:518144\tdate:0x07e8010f ");
        EXPECT_EQ(hs_getenv("fs1"), nullptr);
        // hs_getenv takes no handle, so the loaded entries are shared state and must go before the
        // next camera is loaded.
        hs_env_free();
    }
}

TEST(CameraFixture, EditsDevicesAndConfigurationInPlace) {
    testing_support::make_camera();
    testing_support::set_device_conf(3, "bad", "1");
    // An empty value removes the key: oobsize is missing from the text expected below, and the new
    // bad line stands last.
    testing_support::set_device_conf(3, "oobsize", "");
    testing_support::set_camera_conf("mdio", "busy");
    EXPECT_EQ(testing_support::read_file(testing_support::device_file(3) + ".conf"),
              "type=nand\nerasesize=131072\nwritesize=2048\nbad=1\n");
    EXPECT_EQ(testing_support::read_file(testing_support::camera_path("/sim/camera.conf")),
              "mdio=busy\nphy_id=0x001c\n");
    testing_support::write_device(7, 10, "ab");
    // Reading starts one byte early and ends one byte late, so the erased neighbours show that
    // only two bytes changed.
    EXPECT_EQ(testing_support::read_device(7, 9, 4),
              "\xFF"
              "ab\xFF");

    std::string dir = testing_support::make_temp_dir();
    std::string image = testing_support::make_image(dir);
    uint32_t crc = testing_support::image_entry_field(image, kCompFs, 76);
    testing_support::flip_crc_byte(image, kCompFs);
    EXPECT_EQ(testing_support::image_entry_field(image, kCompFs, 76), crc ^ 1);
    testing_support::truncate_file(image, 2047);
    EXPECT_EQ(testing_support::read_file(image).size(), 2047u);
}
