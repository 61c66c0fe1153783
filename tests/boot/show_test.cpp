#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "boot/show.h"
#include "boot_fixture.h"
#include "common/crc32.h"

namespace {

const char kProcMtd[] =
    "dev:    size   erasesize  name\n"
    "mtd0: 00040000 00020000 \"uboot\"\n"
    "mtd4: 00080000 00020000 \"ker2\"\n";

// A camera whose environment holds exactly the given entries after the default ones.
class Show : public BootCamera {
  protected:
    void make_env(std::initializer_list<std::pair<const char*, const char*>> vars) {
        CameraOptions o;
        o.blank = true;
        testing::internal::CaptureStderr();  // the default environment's warning
        make(o);
        testing::internal::GetCapturedStderr();
        for (const auto& [name, value] : vars) {
            ASSERT_EQ(hs_setenv(name, value), 0) << name;
        }
        testing_support::write_file(path("proc/mtd"), kProcMtd);
    }
};

// Records chosen so that each marker rule and each "shown when" rule is met once:
// ker2 is named by bootcmd, fs1 is a file system under a network root, uboot has a
// version and no size, cfg a size and no version.
const char kNfsArgs[] = "root=/dev/nfs nfsroot=10.0.0.1:/srv";
const char kKer2Cmd[] = "nand read 0x42000000 ker2 0x800000; bootm";
const char kUboot[] = "name:uboot\tver:0x2b000105\tsize:0\tdate:0x07e70601 ";
const char kKer1[] = "name:ker1\tver:0x2b070050\tsize:1536\tdate:0x07e8010f ";
const char kKer2[] = "name:ker2\tver:0x2b02000e\tsize:131072\tdate:0x07e7050a ";
const char kFs1[] = "name:fs1\tver:0x2b070050\tsize:1048576\tdate:0x07e8010f ";
const char kCfg[] = "name:cfg\tver:0x00000000\tsize:4096\tdate:0x00000000 ";

class Listing : public Show {
  protected:
    void make_listing_env() {
        make_env({{"bootargs", kNfsArgs},
                  {"bootcmd", kKer2Cmd},
                  {"uboot", kUboot},
                  {"ker1", kKer1},
                  {"ker2", kKer2},
                  {"fs1", kFs1},
                  {"cfg", kCfg}});
    }
};

TEST_F(Listing, ShortListingShowsRecordsWithAVersion) {
    make_listing_env();
    testing::internal::CaptureStdout();
    show_version_info();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Tarvex update version: 0.1.0.1\n"
              "uboot:\n"
              "\tversion = 43.0.1.5\n"
              "\tsize    = 0 K\n"
              "\tdate    = 2023/6/1\n"
              "ker1:\n"
              "\tversion = 43.7.0.80\n"
              "\tsize    = 1 K\n"
              "\tdate    = 2024/1/15\n"
              "ker2:(current)\n"
              "\tversion = 43.2.0.14\n"
              "\tsize    = 128 K\n"
              "\tdate    = 2023/5/10\n"
              "fs1:(nfs)\n"
              "\tversion = 43.7.0.80\n"
              "\tsize    = 1024 K\n"
              "\tdate    = 2024/1/15\n");
}

TEST_F(Listing, ShowPrintsDetailedListingMtdTableAndEnvironment) {
    make_listing_env();
    const std::string mtd1 = flash(1), mtd2 = flash(2);
    testing::internal::CaptureStdout();
    EXPECT_EQ(show_uboot_info(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string("Tarvex update version: 1.0.1 \n"
                          "ker1:\n"
                          "\tversion = 43.7.0.80\n"
                          "\tsize    = 0x00000600 (1 K)\n"
                          "\tdate    = 2024/1/15\n"
                          "ker2:(current)\n"
                          "\tversion = 43.2.0.14\n"
                          "\tsize    = 0x00020000 (128 K)\n"
                          "\tdate    = 2023/5/10\n"
                          "fs1:(nfs)\n"
                          "\tversion = 43.7.0.80\n"
                          "\tsize    = 0x00100000 (1024 K)\n"
                          "\tdate    = 2024/1/15\n"
                          "cfg:\n"
                          "\tversion = 0.0.0.0\n"
                          "\tsize    = 0x00001000 (4 K)\n"
                          "\tdate    = 0/0/0\n"
                          "\n"
                          "More details:\n"
                          "\n"
                          "Mtd information: \n") +
                  kProcMtd +
                  "bootdelay=5\n"
                  "baudrate=115200\n"
                  "bootargs=" +
                  kNfsArgs + "\n" + "bootcmd=" + kKer2Cmd + "\n" + "uboot=" + kUboot + "\n" +
                  "ker1=" + kKer1 + "\n" + "ker2=" + kKer2 + "\n" + "fs1=" + kFs1 + "\n" +
                  "cfg=" + kCfg + "\n");
    EXPECT_TRUE(flash(1) == mtd1 && flash(2) == mtd2) << "the display wrote flash";
}

TEST_F(Show, CurrentComesFromEitherTextAndNfsOnlyMarksFileSystems) {
    make_env({{"bootargs", "ubi.mtd=fs1 nfsroot=x"},
              {"bootcmd", "nand read ker1"},
              {"ker1", kKer1},
              {"ker2", kKer2},
              {"fs1", kFs1},
              {"fs2", "name:fs2\tver:0x1\tsize:1024\tdate:0x07e8010f "}});
    testing::internal::CaptureStdout();
    show_version_info();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ker1:(current)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("ker2:\n"), std::string::npos) << out;
    EXPECT_NE(out.find("fs1:(current)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("fs2:(nfs)\n"), std::string::npos) << out;
}

TEST_F(Show, EnvironmentWithoutRecordsShowsNoBlocks) {
    make_env({});
    testing::internal::CaptureStdout();
    EXPECT_EQ(show_uboot_info(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string("Tarvex update version: 1.0.1 \n\nMore details:\n\nMtd information: \n") +
                  kProcMtd +
                  "bootcmd=bootp; setenv bootargs root=/dev/nfs nfsroot=${serverip}:${rootpath} "
                  "ip=${ipaddr}:${serverip}:${gatewayip}:${netmask}:${hostname}::off; bootm\n"
                  "bootdelay=5\n"
                  "baudrate=115200\n");
}

TEST_F(Show, BrokenEnvironmentPrintIsReported) {
    CameraOptions o;
    o.blank = true;
    root = testing_support::make_temp_dir() + "/camera";
    ASSERT_EQ(camera_init(root, o), 0);
    // Copy 1 with a good CRC whose second entry runs to the end of the data area.
    std::string data = std::string("bootdelay=3") + '\0' + std::string(kEnvDataCapacity, 'a');
    data.resize(kEnvDataCapacity);
    uint32_t crc = crc32_update(0, data.data(), data.size());
    std::string mtd1 = flash(1);
    std::string copy1 = {char(crc), char(crc >> 8), char(crc >> 16), char(crc >> 24), 1};
    mtd1.replace(0, copy1.size() + data.size(), copy1 + data);
    testing_support::write_file(path("dev/mtd1"), mtd1);
    sim::set_root(root);
    ASSERT_EQ(hs_env_load(), 0);

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(show_uboot_info(), -1);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    const std::string tail = "bootdelay=3\n";
    EXPECT_EQ(out.compare(out.size() - tail.size(), tail.size(), tail), 0) << out;
    const std::string err_tail = "## Error: environment not terminated\nhs_printenv faild!\n";
    ASSERT_GE(err.size(), err_tail.size());
    EXPECT_EQ(err.substr(err.size() - err_tail.size()), err_tail) << err;
}

}  // namespace
