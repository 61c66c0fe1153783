// A signed image rewritten in place after its signature was checked, its CRC-32 kept valid
// (the header's CRCs still match): what the run copies is compared with the signed digests,
// so the forged bytes are never recorded, extracted for use, or booted.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/result_codes.h"
#include "env/env.h"
#include "image/image.h"
#include "sign/sign.h"
#include "sim/camera/camera.h"
#include "support/image.h"
#include "support/keys.h"
#include "update/update.h"
#include "update_fixture.h"

using namespace update_test;
namespace ts = testing_support;

namespace {

constexpr const char* kImage = "/dev/shm/updateFM.bin";

class SignedRun : public testing::Test {
  protected:
    void SetUp() override {
        root_ = ts::make_temp_dir() + "/cam";
        ASSERT_EQ(camera_init(root_, CameraOptions{}), 0);
        const std::string work = ts::make_temp_dir();
        ts::TestKey key = ts::make_test_key(work, "maker", 1);
        image_ = ts::build_image(
            work,
            {{kCompCmd, pattern(3000, 31), ts::kPassingFsVersion, ts::kPassingFsDate},
             {kCompKer, pattern(5000, 32), ts::kPassingFsVersion, ts::kPassingFsDate},
             {kCompFs, pattern(12000, 33), ts::kPassingFsVersion, ts::kPassingFsDate},
             {kCompTool, pattern(1000, 34), ts::kPassingFsVersion, ts::kPassingFsDate}},
            0, key.secret_file);
        ts::write_file(root_ + kImage, image_);
        sim::set_root(root_);
        ts::install_key(key, "maker.pub");
        for (int mtd = 0; mtd < kPartitionCount; ++mtd) {
            before_[mtd] = flash(root_, "mtd" + std::to_string(mtd));
        }
    }

    // Rewrites one byte in the middle of a component, in place (the open image sees it),
    // and the 4 bytes after it so that the component's CRC-32 stays the header's.
    void rewrite_in_place(int component) {
        const uint32_t offset = ts::le32_at(image_, ts::entry_at(component, ts::kEntryOffset));
        const uint32_t size = ts::le32_at(image_, ts::entry_at(component, ts::kEntrySize));
        const std::string original = image_.substr(offset, size);
        std::string forged = original;
        forged[size / 2] ^= 0x40;
        ts::keep_crc(original, forged, size / 2 + 1);
        FILE* f = fopen((root_ + kImage).c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fseek(f, long(offset), SEEK_SET), 0);
        ASSERT_EQ(fwrite(forged.data(), 1, forged.size(), f), forged.size());
        ASSERT_EQ(fclose(f), 0);
    }

    std::string root_, image_;
    std::string before_[kPartitionCount];
};

TEST_F(SignedRun, AComponentRewrittenAfterTheCheckIsNeverRecordedNorBooted) {
    struct Case {
        const char* name;
        int component;
        int code;                  // of UPFW_run_update
        const char* message;       // on standard error
        std::vector<int> written;  // mtd devices the run wrote
        const char* record;        // the partition whose record must not name the image
    };
    const Case cases[] = {
        {"kernel",
         kCompKer,
         codes::kKernelBit | codes::kCrcMismatch,
         "Check written data digest failed. \n",
         {4},
         "ker2"},
        // The kernel went in and is recorded in ker2; the slot still is not switched.
        {"file system",
         kCompFs,
         codes::kFileSystemBit | codes::kCrcMismatch,
         "Check written data digest failed. \n",
         {4, 6},
         "fs2"},
        {"configuration blob",
         kCompTool,
         codes::kFailed,
         "The extracted data differ from the signed image\n",
         {},
         "ker2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        ASSERT_EQ(hs_env_load(), 0);
        const image::Handle image(kImage);
        ComponentDigests digests;
        bool verified = false;
        char text[256] = {};
        Output check = capture(
            [&] { return sign_check_image(image, &digests, &verified, text, sizeof text); });
        ASSERT_EQ(check.code, 0) << check.err;
        ASSERT_TRUE(verified);

        rewrite_in_place(c.component);
        Output run = capture([&] { return UPFW_run_update(image, &digests); });
        EXPECT_EQ(run.code, c.code) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find("end UPFW_run_update"), std::string::npos);
        EXPECT_EQ(ts::file_exists(root_ + "/mnt/nand/riz2/FYI_config.bin"),
                  c.component != kCompTool);

        // The camera boots the old slot, whose partitions are untouched.
        ts::RunResult boot = ts::run_main(camera_sim_main, "camera-sim", {"boot", root_});
        EXPECT_EQ(boot.out, "boot: kernel ker1 rootfs fs1\n");
        for (int mtd : {0, 3, 4, 5, 6}) {
            if (std::find(c.written.begin(), c.written.end(), mtd) == c.written.end()) {
                EXPECT_TRUE(same_bytes(flash(root_, "mtd" + std::to_string(mtd)), before_[mtd]))
                    << "mtd" << mtd;
            }
        }
        // No record names the forged bytes.
        ASSERT_EQ(hs_env_load(), 0);
        const char* record = hs_getenv(c.record);
        EXPECT_TRUE(record == nullptr ||
                    std::string(record).find("0x2b070051") == std::string::npos)
            << record;
    }
}

TEST_F(SignedRun, AnUpdaterRewrittenAfterTheCheckIsNotLeftForTheCallerToRun) {
    const image::Handle image(kImage);
    ComponentDigests digests;
    bool verified = false;
    char text[256] = {};
    capture([&] { return sign_check_image(image, &digests, &verified, text, sizeof text); });
    ASSERT_TRUE(verified);
    rewrite_in_place(kCompCmd);
    Output o = capture([&] { return image_analysis(image, 0, &digests); });
    EXPECT_EQ(o.code, -1);
    EXPECT_NE(o.err.find("The extracted data differ from the signed image\n"), std::string::npos);
    EXPECT_FALSE(ts::file_exists(root_ + "/dev/shm/update"));
}

}  // namespace
