#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "boot/mtd_info.h"
#include "boot_fixture.h"

namespace {

class MtdInfo : public BootCamera {
  protected:
    void make_with_table(const std::string& proc_mtd, const std::string& camera_conf = "") {
        make();
        testing_support::write_file(path("proc/mtd"), proc_mtd);
        if (!camera_conf.empty()) {
            testing_support::write_file(path("sim/camera.conf"), camera_conf);
        }
        sim::set_root(root);
    }
};

// The first line whose quoted name is the partition's gives its device. A name that only
// appears inside a longer one ("fs1" in "xfs1", "ker2" in "ker2b") or in another column
// is another partition's line, even when it comes first.
const char kProcMtd[] =
    "dev:    size   erasesize  name\n"
    "mtd0: 00040000 00020000 \"uboot\"\n"
    "mtd1: 00080000 00020000 \"env1\"\n"
    "mtd2: 00080000 00020000 \"env2\"\n"
    "mtd3: 00080000 00020000 \"ker1\"\n"
    "mtd12: 00080000 00020000 \"ker2b\"\n"
    "mtd13: 00080000 00020000 \"rsd\" ker2\n"
    "mtd11: 00020000 00020000 \"xfs1\"\n"
    "mtd5: 00100000 00020000 \"fs1\"\n"
    "mtd9: 00100000 00020000 \"fs1\"\n"
    "mtd6: 00100000 00020000 \"fs2\"\n"
    "mtd7: 00020000 00020000 \"cfg\"\n"
    "mtd10: 00020000 00020000 \"lorawanns\"\n";

TEST_F(MtdInfo, TakesTheDeviceOfTheFirstLineWithTheExactName) {
    make_with_table(kProcMtd);
    MtdPartitionInfo info[kPartitionCount];
    memset(info, 0x5A, sizeof info);
    ASSERT_EQ(get_mtd_info(info), 0);
    const char* want[kPartitionCount] = {"/dev/mtd0", "/dev/mtd1",  "/dev/mtd2", "/dev/mtd3",
                                         "/dev/",     "/dev/mtd5",  "/dev/mtd6", "/dev/mtd7",
                                         "/dev/",     "/dev/mtd13", "/dev/mtd10"};
    for (int i = 0; i < kPartitionCount; ++i) {
        EXPECT_STREQ(info[i].dev, want[i]) << kPartitionNames[i];
        EXPECT_STREQ(info[i].name, kPartitionNames[i]);
    }
    std::string events = testing_support::read_file(path("sim/events"));
    EXPECT_NE(events.find("cat /proc/mtd | grep ker2\n"), std::string::npos) << events;
    EXPECT_NE(events.find("cat /proc/mtd | grep lorawanns\n"), std::string::npos) << events;
}

TEST_F(MtdInfo, AFailingShellStopsWithTheEntriesSoFar) {
    make_with_table(kProcMtd, "popen=fail@4\n");
    MtdPartitionInfo info[kPartitionCount];
    memset(info, 0x5A, sizeof info);
    testing::internal::CaptureStderr();
    EXPECT_EQ(get_mtd_info(info), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("popen /proc/mtd: ") + strerror(EAGAIN) + "\n");
    EXPECT_STREQ(info[2].dev, "/dev/mtd2");
    EXPECT_STREQ(info[3].name, "ker1");
    EXPECT_STREQ(info[3].dev, "");
    EXPECT_STREQ(info[4].name, "");
}

TEST_F(MtdInfo, ADeviceNameThatDoesNotFitIsNotCut) {
    make_with_table("mtd" + std::string(30, '9') + ": 00080000 00020000 \"ker2\"\n");
    MtdPartitionInfo info[kPartitionCount];
    testing::internal::CaptureStderr();
    ASSERT_EQ(get_mtd_info(info), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("MTD device name of ker2 is too long"), std::string::npos) << err;
    EXPECT_STREQ(info[kPartKer2].dev, "/dev/");
}

}  // namespace
