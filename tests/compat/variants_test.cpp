// Hardware variant rules, run in process on a simulated camera.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <optional>

#include "common/result_codes.h"
#include "compat/compat.h"
#include "compat_fixture.h"
#include "sim/sim.h"

using namespace compat_test;

namespace {

constexpr VersionWord ver(unsigned major, unsigned minor, unsigned build) {
    return 0x2b000000u | major << 16 | minor << 8 | build;
}

struct Outcome {
    int rc;
    std::string result_text;
    std::string out;
    std::string err;
};

class Variants : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = make_camera();
        sim::set_root(root_);
    }

    void old_phy() { set_camera_conf(root_, "phy_id=0x004d\n"); }

    Outcome check(VersionWord version, DateWord date, const std::string& code) {
        char product_code[kProductCodeBufferSize] = {};
        memcpy(product_code, code.data(), std::min(code.size(), kProductCodeLength));
        char result_text[kResultTextSize] = {};
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const int rc = upfw_check_variants(version, date, product_code, result_text);
        std::string out = ::testing::internal::GetCapturedStdout();
        std::string err = ::testing::internal::GetCapturedStderr();
        return {rc, result_text, out, err};
    }

    std::string root_;
};

// A refusal shows its text in result_text and, through perror, on standard error.
void expect_refused(const Outcome& got, const std::string& text, const std::string& name) {
    EXPECT_EQ(got.rc, -16) << name;
    EXPECT_EQ(got.result_text, text) << name;
    EXPECT_EQ(got.err.substr(0, text.size() + 2), text + ": ") << name;
}

void expect_passed(const Outcome& got, const std::string& name) {
    EXPECT_EQ(got.rc, 0) << name;
    EXPECT_EQ(got.result_text, "") << name;
    EXPECT_EQ(got.err, "") << name;
}

const std::string kOldPhyLine = "========= old phy 8035 ======== \n";
const std::string kNewPhyLine = "=========== new phy 8211 ======= \n";
const std::string kPhyZeroLine = "============ get phy id = 0, use new phy 8211. \n";

TEST_F(Variants, SensorNameIsMatchedOnAllButTheLastCharacter) {
    struct Case {
        const char* name;
        std::optional<std::string> file;
        VersionWord version;
        const char* refusal;  // nullptr: passes
    };
    const Case cases[] = {
        {"no sensor file", std::nullopt, ver(7, 0, 10), nullptr},
        {"lvds at its minimum", "imx385_lvds\n", ver(7, 0, 71), nullptr},
        {"lvds below", "imx385_lvds\n", ver(7, 0, 70),
         "imx385_lvds Sensor version must >= 7.0.71\n"},
        {"imx385 needs 72", "imx385\n", ver(7, 0, 71), "imx385 Sensor version must >= 7.0.72\n"},
        {"no newline compares one less", "imx415", ver(7, 0, 71),
         "imx415 Sensor version must >= 7.0.72\n"},
        {"one character selects the first", "x", ver(7, 0, 64),
         "imx327 Sensor version must >= 7.0.65\n"},
        {"single newline selects the first", "\n", ver(7, 0, 64),
         "imx327 Sensor version must >= 7.0.65\n"},
        {"a prefix selects the first it begins", "imx3\n", ver(7, 0, 64),
         "imx327 Sensor version must >= 7.0.65\n"},
        {"imx334 message ends in two newlines", "imx334\n", ver(7, 0, 65),
         "imx334 Sensor version must >= 7.0.66 \n\n"},
        {"carriage return is compared", "imx385\r\n", ver(7, 0, 10), nullptr},
        {"empty file", "", ver(7, 0, 10), nullptr},
        {"major above passes whatever the build", "imx385\n", ver(8, 0, 1), nullptr},
    };
    old_phy();
    for (const Case& c : cases) {
        std::filesystem::remove(in_root(root_, "/tmp/sensor_type"));
        if (c.file) {
            write_in_root(root_, "/tmp/sensor_type", *c.file);
        }
        const Outcome got = check(c.version, kGoodDate, kStockCode);
        if (c.refusal == nullptr) {
            expect_passed(got, c.name);
            EXPECT_EQ(got.out, kOldPhyLine) << c.name << ": the PHY probe still runs";
        } else {
            expect_refused(got, c.refusal, c.name);
            EXPECT_EQ(got.out, "") << c.name << ": refused before the PHY probe";
        }
    }
}

TEST_F(Variants, PhyProbeClassifiesEveryControllerBehaviour) {
    const std::string kNotReady = "\n ======== mdio not ready, use new phy 8211 ===== \n";
    const std::string kPhyRefusal = "PHY_8211  version must >= 7.0.58\n";
    struct Case {
        const char* conf;
        VersionWord version;
        std::string out;
        bool refused;
        uint64_t min_us;
        uint64_t max_us;
    };
    const Case cases[] = {
        {"", ver(7, 0, 57), kNewPhyLine, true, 0, 0},
        {"phy_id=0x001c\n", ver(7, 0, 58), kNewPhyLine, false, 0, 0},
        {"phy_id=0\n", ver(7, 3, 57), kPhyZeroLine, true, 0, 0},
        {"phy_id=0x004d\n", ver(7, 0, 57), kOldPhyLine, false, 0, 0},
        {"mdio=ok\nphy_id=0x1234\n", ver(6, 0, 0), kOldPhyLine, false, 0, 0},
        {"mdio=absent\n", ver(7, 0, 57), "Faile to open /dev/mem .\n" + kOldPhyLine, false, 0, 0},
        {"mdio=unmappable\n", ver(7, 0, 57), "mmap phyaddr 0x10050000 failed !\n" + kOldPhyLine,
         false, 0, 0},
        // 999 polls, 100 us apart.
        {"mdio=busy\n", ver(7, 0, 57), kNotReady + kPhyZeroLine, true, 99'000, 101'000},
        // 100 completion waits of 99.9 ms, each followed by 5 ms.
        {"mdio=stuck\n", ver(7, 0, 57), kPhyZeroLine, true, 10'400'000, 10'600'000},
        {"mdio=error\n", ver(7, 0, 57), kPhyZeroLine, true, 0, 0},
        {"mdio=error\n", ver(7, 0, 58), kPhyZeroLine, false, 0, 0},
    };
    for (const Case& c : cases) {
        set_camera_conf(root_, c.conf);
        sim::set_root(root_);
        const Outcome got = check(c.version, kGoodDate, kStockCode);
        const std::string name = std::string("camera.conf \"") + c.conf + "\"";
        EXPECT_EQ(got.out, c.out) << name;
        if (c.refused) {
            expect_refused(got, kPhyRefusal, name);
        } else {
            expect_passed(got, name);
        }
        EXPECT_GE(sim::clock_us(), c.min_us) << name;
        EXPECT_LE(sim::clock_us(), c.max_us) << name;
    }
}

// Anyone may create /tmp/sensor_type or /tmp/codec_type where the camera has none: what
// is no regular file there (a FIFO, whose open would wait for a writer; a folder) counts
// as no file. The version is below every minimum, so a file taken would refuse it.
TEST_F(Variants, ProbeFilesThatAreNoRegularFilesCountAsAbsent) {
    struct Case {
        const char* name;
        const char* path;
        bool fifo;  // else a folder
    };
    const Case cases[] = {
        {"a FIFO at the sensor file", "/tmp/sensor_type", true},
        {"a FIFO at the codec file", "/tmp/codec_type", true},
        {"a folder at the codec file", "/tmp/codec_type", false},
    };
    old_phy();
    for (const Case& c : cases) {
        const std::string path = in_root(root_, c.path);
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        ASSERT_EQ(c.fifo ? ::mkfifo(path.c_str(), 0666) : ::mkdir(path.c_str(), 0777), 0);
        const testing_support::HangGuard guard(10);
        const Outcome got = check(ver(7, 0, 10), kGoodDate, kStockCode);
        expect_passed(got, c.name);
        EXPECT_EQ(got.out, kOldPhyLine) << c.name;
        std::filesystem::remove_all(path);
    }
}

TEST_F(Variants, CodecFileMustBeABeginningOfTheExternalCodecName) {
    struct Case {
        const char* name;
        std::optional<std::string> file;
        VersionWord version;
        bool refused;
    };
    const Case cases[] = {
        {"no codec file", std::nullopt, ver(7, 0, 10), false},
        {"whole name", "codec_external_8822", ver(7, 0, 57), true},
        {"whole name at the minimum", "codec_external_8822", ver(7, 0, 58), false},
        {"trailing newline does not match", "codec_external_8822\n", ver(7, 0, 57), false},
        {"empty file matches", "", ver(7, 0, 57), true},
        {"a beginning matches", "codec_ext", ver(7, 0, 57), true},
        {"other codec", "codec_internal", ver(7, 0, 57), false},
    };
    old_phy();
    for (const Case& c : cases) {
        std::filesystem::remove(in_root(root_, "/tmp/codec_type"));
        if (c.file) {
            write_in_root(root_, "/tmp/codec_type", *c.file);
        }
        const Outcome got = check(c.version, kGoodDate, kStockCode);
        if (c.refused) {
            expect_refused(got, "external codec 8822  version must >= 7.0.58\n", c.name);
        } else {
            expect_passed(got, c.name);
        }
    }
}

TEST_F(Variants, BoardAndLensRowsInOrder) {
    struct Case {
        const char* name;
        std::string code;
        VersionWord version;
        DateWord date;
        const char* refusal;  // nullptr: passes
    };
    const Case cases[] = {
        {"stock code", kStockCode, ver(7, 0, 58), kGoodDate, nullptr},
        {"short code", "QZ7", ver(7, 0, 58), kGoodDate, nullptr},
        {"PTZ_LPR below", code_with({{11, 'K'}}), ver(7, 0, 65), kGoodDate,
         "PTZ_LPR, version must >= XX.7.0.66\n"},
        {"PTZ_LPR at minimum", code_with({{11, 'K'}}), ver(7, 0, 66), kGoodDate, nullptr},
        {"B6 minor byte ignored", code_with({{11, 'O'}}), ver(7, 3, 67), kGoodDate,
         "B6 mainboard, version must >= XX.7.0.68\n"},
        {"B6 at minimum", code_with({{11, 'O'}}), ver(7, 0, 68), kGoodDate, nullptr},
        {"turret2.0", code_with({{11, 'Q'}}), ver(7, 0, 70), kGoodDate,
         "turret2.0 version must >= XX.7.0.71\n"},
        {"B9", code_with({{11, 'S'}}), ver(7, 0, 72), kGoodDate,
         "B9 mainboard can not support version < XX.7.0.73\n"},
        {"new lens d", code_with({{16, 'd'}}), ver(7, 0, 72), kGoodDate,
         "new lens(2.7~13.5mm) can not support version < XX.7.0.73\n"},
        {"new lens e", code_with({{16, 'e'}}), ver(7, 0, 72), kGoodDate,
         "new lens(2.7~13.5mm) can not support version < XX.7.0.73\n"},
        {"new-driver PTZ dome", code_with({{6, '8'}, {7, '3'}, {13, '0'}}), ver(7, 0, 72),
         kGoodDate, "new drv ptzdomecan not support version < XX.7.0.73\n"},
        {"PTZ dome number with another sub-variant", code_with({{6, '8'}, {7, '3'}, {13, '1'}}),
         ver(7, 0, 72), kGoodDate, nullptr},
        {"TX-D4117", code_with({{3, '4'}, {4, '1'}, {6, '1'}, {7, '7'}}), ver(7, 0, 69), kGoodDate,
         "TX-D4117 can not support version < XX.7.0.70\n"},
        {"TX-D4128", code_with({{3, '4'}, {4, '1'}, {6, '2'}, {7, '8'}}), ver(7, 0, 69), kGoodDate,
         "TX-D4128 can not support version < XX.7.0.70\n"},
        {"TX-D4128 at minimum", code_with({{3, '4'}, {4, '1'}, {6, '2'}, {7, '8'}}), ver(7, 0, 70),
         kGoodDate, nullptr},
        {"model number of another series", code_with({{3, '4'}, {4, '2'}, {6, '2'}, {7, '8'}}),
         ver(7, 0, 69), kGoodDate, nullptr},
        {"FixedTubeGen2", code_with({{6, '6'}, {7, '2'}, {13, '2'}}), ver(7, 0, 70), kGoodDate,
         "FixedTubeGen2 can not support version < XX.7.0.72\n"},
        {"FixedTubeGen2 at minimum", code_with({{6, '6'}, {7, '2'}, {13, '2'}}), ver(7, 0, 72),
         kGoodDate, nullptr},
        {"AF lens build 75", code_with({{16, 'W'}}), ver(7, 0, 75), kGoodDate,
         "AF lens(12X/23X/30X/36X/42X) can not use version 75\n"},
        {"AF lens Z build 75", code_with({{16, 'Z'}}), ver(7, 2, 75), kGoodDate,
         "AF lens(12X/23X/30X/36X/42X) can not use version 75\n"},
        {"AF lens build 76", code_with({{16, 'W'}}), ver(7, 0, 76), kGoodDate, nullptr},
        {"AF lens build 74", code_with({{16, '5'}}), ver(7, 0, 74), kGoodDate, nullptr},
        {"mini PTZ dome", code_with({{16, 'X'}}), ver(7, 0, 77), kGoodDate,
         "miniptzdome(20X) version must >= 78 \n\n"},
        {"fastdome R3 build 79 in November 2021", code_with({{13, '6'}}), ver(7, 0, 79),
         make_date(2021, 11, 30), "fastdome R3, date[2021, 11, 30], version must >= XX.7.0.79-r7"},
        {"fastdome R3 build 79 in December 2021", code_with({{13, '6'}}), ver(7, 0, 79),
         make_date(2021, 12, 1), nullptr},
        {"fastdome R3 build 78 whatever the date", code_with({{13, '6'}}), ver(7, 0, 78),
         make_date(2025, 1, 1), "fastdome R3, date[2025, 1, 1], version must >= XX.7.0.79-r7"},
        {"fastdome R3 major 8", code_with({{13, '6'}}), ver(8, 0, 0), make_date(2020, 1, 1),
         nullptr},
        {"board and lens are independent", code_with({{11, 'K'}, {16, 'W'}}), ver(7, 0, 75),
         kGoodDate, "AF lens(12X/23X/30X/36X/42X) can not use version 75\n"},
        {"first firing row reports", code_with({{11, 'O'}, {16, 'd'}}), ver(7, 0, 67), kGoodDate,
         "B6 mainboard, version must >= XX.7.0.68\n"},
    };
    old_phy();
    for (const Case& c : cases) {
        const Outcome got = check(c.version, c.date, c.code);
        const bool fastdome = c.code.size() > 13 && c.code[13] == '6';
        const std::string date_line = fastdome
                                          ? "==date:" + std::to_string(date_year(c.date)) + ", " +
                                                std::to_string(date_month(c.date)) + ", " +
                                                std::to_string(date_day(c.date)) + "==\n"
                                          : "";
        EXPECT_EQ(got.out, kOldPhyLine + date_line) << c.name;
        if (c.refusal == nullptr) {
            expect_passed(got, c.name);
        } else {
            expect_refused(got, c.refusal, c.name);
        }
    }
}

}  // namespace
