// The boot loader's write into uboot, which has no second copy: only the bytes that were
// checked reach it, whatever happens to the image file meanwhile, and a uboot that already
// holds them is not erased and written again.
#include <gtest/gtest.h>

#include <string>

#include "common/crc32.h"
#include "common/result_codes.h"
#include "env/env.h"
#include "image/image.h"
#include "sign/sign.h"
#include "sim/camera/camera.h"
#include "support/camera.h"
#include "support/image.h"
#include "support/keys.h"
#include "update/update.h"
#include "update_fixture.h"

using namespace update_test;
namespace ts = testing_support;

namespace {

constexpr const char* kImage = "/dev/shm/updateFM.bin";
constexpr uint32_t kBlock = 128 * 1024;

class BootLoaderWrite : public testing::Test {
  protected:
    // A stock camera, with slot 2 holding an older firmware when other_slot (then removing
    // its records comes first, else uboot's erase is the run's first flash change), and an
    // image with a boot loader of the installed variant, signed with an installed key when
    // `signed_image`.
    void make(bool signed_image, bool other_slot = true) {
        root_ = ts::make_camera();
        if (other_slot) {
            ts::install_other_slot(root_);
        }
        const std::string work = ts::make_temp_dir();
        std::string key_file;
        if (signed_image) {
            ts::TestKey key = ts::make_test_key(work, "maker", 1);
            ts::install_key(key, "maker.pub");
            key_file = key.secret_file;
        }
        bld_ = pattern(70000, 41);
        image_ = ts::build_image(
            work,
            {{kCompBld, bld_, 0x2b000105, ts::kPassingFsDate},
             {kCompKer, pattern(5000, 42), ts::kPassingFsVersion, ts::kPassingFsDate},
             {kCompFs, pattern(12000, 43), ts::kPassingFsVersion, ts::kPassingFsDate}},
            0, key_file);
        ts::write_file(root_ + kImage, image_);
        uboot_before_ = flash(root_, "mtd0");
    }

    // The boot loader's bytes as the writer puts them into uboot: padded to the image's
    // 128 KiB, then the partition's erased rest.
    std::string new_uboot() const {
        std::string bytes = bld_ + std::string(kBlock - bld_.size(), '\xff');
        return bytes + std::string(uboot_before_.size() - bytes.size(), '\xff');
    }

    // Makes camera.conf rewrite 5 bytes in the middle of the boot loader in the image
    // right before flash change `change`, keeping its CRC-32 when keep_crc.
    void tamper_before_change(int change, bool keep_crc) {
        const uint32_t offset = ts::le32_at(image_, ts::entry_at(kCompBld, ts::kEntryOffset));
        const uint32_t at = uint32_t(bld_.size() / 2);
        const std::string original = image_.substr(offset, kBlock);
        std::string forged = original;
        forged[at] ^= 0x40;
        if (keep_crc) {
            ts::keep_crc(original, forged, at + 1);
        }
        std::string hex;
        for (uint32_t i = at; i < at + 5; ++i) {
            char two[3];
            snprintf(two, sizeof two, "%02x", uint8_t(forged[i]));
            hex += two;
        }
        ts::set_camera_conf("tamper", std::to_string(change) + ":write:" + kImage + ":" +
                                          std::to_string(offset + at) + ":" + hex);
    }

    Output run() {
        sim::set_root(root_);
        EXPECT_EQ(hs_env_load(), 0);
        return capture([] { return run_update_as_tool(kImage); });
    }

    bool uboot_erased() const {
        return ts::read_file(root_ + "/sim/events").find("flash_erase /dev/mtd0") !=
               std::string::npos;
    }

    std::string root_, image_, bld_, uboot_before_;
};

// The image is rewritten behind the run's back: before the boot loader is read (during the
// removal of slot 2's records), the check on the bytes in memory refuses it and uboot is
// not touched; once they are read (at uboot's erase, the first flash change of a run
// without those records), what uboot gets is still the bytes that were checked.
TEST_F(BootLoaderWrite, OnlyTheCheckedBytesReachUboot) {
    struct Case {
        const char* name;
        bool signed_image;
        bool before_read;  // rewritten during the records' removal, else at uboot's erase
        int code;
        const char* err;
    } cases[] = {
        {"unsigned, rewritten before it is read", false, true,
         codes::kBootLoaderBit | codes::kCrcMismatch,
         "Check boot loader data crc failed: the image changed after its check, uboot is not "
         "written\n"},
        {"signed, rewritten with its CRC-32 kept, before it is read", true, true,
         codes::kBootLoaderBit | codes::kCrcMismatch,
         "Check boot loader data digest failed: the image changed after its signature check, "
         "uboot is not written\n"},
        {"unsigned, rewritten while uboot is erased", false, false, 0, ""},
        {"signed, rewritten with its CRC-32 kept, while uboot is erased", true, false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make(c.signed_image, c.before_read);
        tamper_before_change(1, c.signed_image);
        Output o = run();
        EXPECT_NE(ts::read_file(root_ + "/sim/events").find("tamper "), std::string::npos);
        EXPECT_EQ(o.code, c.code) << o.err;
        EXPECT_EQ(o.err, c.err);
        if (c.code != 0) {
            EXPECT_FALSE(uboot_erased());
            EXPECT_TRUE(same_bytes(flash(root_, "mtd0"), uboot_before_));
            ts::RunResult boot = ts::run_main(camera_sim_main, "camera-sim", {"boot", root_});
            EXPECT_EQ(boot.out, "boot: kernel ker1 rootfs fs1\n");
            continue;
        }
        EXPECT_TRUE(same_bytes(flash(root_, "mtd0"), new_uboot()));
    }
}

// A rewrite of uboot is a window in which a power cut leaves the camera without a boot
// loader: when uboot already holds the boot loader's bytes it is not erased, and the
// record is stored all the same.
TEST_F(BootLoaderWrite, UbootHoldingTheBootLoaderIsNotRewritten) {
    struct Case {
        const char* name;
        uint64_t changed_at;  // a byte of uboot changed after the first update; ~0 for none
        bool rewritten;
        // The boot loader's size in the image: the packer's 128 KiB, or its 70000 bytes,
        // which end inside a page that the writer completes with 0xFF.
        uint32_t size = kBlock;
    } cases[] = {
        {"the same bytes", ~uint64_t(0), false},
        {"a byte of the boot loader differs", 1000, true},
        {"a byte of the last page's padding differs", 70000 + 100, true},
        {"unpadded: the same bytes", ~uint64_t(0), false, 70000},
        {"unpadded: a byte after its end in its last page differs", 70000 + 100, true, 70000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make(false);
        if (c.size != kBlock) {
            ts::set_le32_at(image_, ts::entry_at(kCompBld, ts::kEntrySize), c.size);
            ts::set_le32_at(image_, ts::entry_at(kCompBld, ts::kEntryCrc),
                            crc32_update(0, bld_.data(), c.size));
            ts::write_file(root_ + kImage, image_);
        }
        ASSERT_EQ(run().code, 0);
        ASSERT_TRUE(same_bytes(flash(root_, "mtd0"), new_uboot()));
        // Back to slot 1, which still runs, for a second update of the same image.
        ASSERT_EQ(hs_env_load(), 0);
        const std::string args = camera_bootargs(1), cmd = camera_bootcmd(1);
        const EnvAssignment back[] = {
            {"bootargs", args.c_str()},
            {"bootcmd", cmd.c_str()},
            {"uboot", "name:uboot\tver:0x2b000104\tsize:131072\tdate:0x07e70601 "}};
        ASSERT_EQ(env::set_many(back, 3), 0);
        if (c.changed_at != ~uint64_t(0)) {
            ts::write_device(0, c.changed_at, "\x01");
        }
        const std::string uboot = flash(root_, "mtd0");
        ts::write_file(root_ + "/sim/events", "");
        Output o = run();
        EXPECT_EQ(o.code, 0) << o.err;
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(uboot_erased(), c.rewritten);
        EXPECT_EQ(o.out.find("uboot already holds this boot loader: not erased nor written\n") !=
                      std::string::npos,
                  !c.rewritten);
        EXPECT_TRUE(same_bytes(flash(root_, "mtd0"), c.rewritten ? new_uboot() : uboot));
        ASSERT_EQ(hs_env_load(), 0);
        EXPECT_EQ(
            std::string(hs_getenv("uboot")),
            "name:uboot\tver:0x2b000105\tsize:" + std::to_string(c.size) + "\tdate:0x07e8010f ");
    }
}

}  // namespace
