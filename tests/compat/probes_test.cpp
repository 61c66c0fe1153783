// Product code probes and the AI rule, run in process on a simulated camera.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "compat/compat.h"
#include "compat_fixture.h"
#include "env/env.h"
#include "image/image_file.h"
#include "image/image_format.h"

using namespace compat_test;

namespace {

std::string env_chipinfo() {
    const char* v = hs_getenv("chipinfo");
    return v != nullptr ? v : "<absent>";
}

class Probes : public ::testing::Test {
  protected:
    void start(const CameraOptions& options) {
        if (!root_.empty()) {
            release_camera();
        }
        root_ = make_camera(options);
        use_camera(root_);
    }
    void TearDown() override { release_camera(); }

    // chipinfo_get into a fresh buffer; the whole 64 bytes are returned.
    std::string get_code(std::string* out) {
        char buffer[kProductCodeBufferSize] = {};
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(chipinfo_get(buffer), 0);
        *out = ::testing::internal::GetCapturedStdout();
        return std::string(buffer, sizeof buffer);
    }

    void reload() {
        release_camera();
        use_camera(root_);
    }

    std::string root_;
};

std::string padded(const std::string& code) {
    return code + std::string(kProductCodeBufferSize - code.size(), '\0');
}

TEST_F(Probes, ChipinfoFromTheEnvironmentLeavesTheEepromAlone) {
    CameraOptions options;
    options.no_chipinfo = true;
    options.set = {{"chipinfo", "ABCDEFGHIJKLMNOPQRST"}};
    start(options);  // no EEPROM: any attempt to read it would print
    std::string out;
    EXPECT_EQ(get_code(&out), padded("ABCDEFGHIJKLMNOPQRST"));
    EXPECT_EQ(out, "");
}

TEST_F(Probes, ChipinfoLongerThanThirtyTwoIsCut) {
    CameraOptions options;
    options.set = {{"chipinfo", kStockCode + "EXTRA"}};
    start(options);
    std::string out;
    EXPECT_EQ(get_code(&out), padded(kStockCode));
}

TEST_F(Probes, EepromCodeIsStoredSoTheNextRunTakesItFromTheEnvironment) {
    const std::string code = code_with({{11, 'K'}});
    CameraOptions options;
    options.no_chipinfo = true;
    options.eeprom = code;
    start(options);
    std::string out;
    EXPECT_EQ(get_code(&out), padded(code));
    EXPECT_EQ(out, "");
    reload();
    EXPECT_EQ(env_chipinfo(), code);
    std::filesystem::remove(in_root(root_, "/sim/eeprom.bin"));
    EXPECT_EQ(get_code(&out), padded(code));
    EXPECT_EQ(out, "");
}

TEST_F(Probes, EepromContentsAndFailures) {
    struct Case {
        const char* name;
        std::optional<std::string> eeprom;
        std::string out;
        std::string code;
        bool stored;
    };
    const Case cases[] = {
        {"no EEPROM", std::nullopt, "Unable to open i2c bus 3!!!\ndm2016 read addr 0x0 error. \n",
         kStockCode, false},
        {"read fails at address 10", std::string("0123456789"), "dm2016 read addr 0xa error. \n",
         kStockCode, false},
        {"blank EEPROM", std::string(32, '\xff'), "", std::string(32, '\xff'), true},
        {"code ended by NUL bytes", std::string("SHORTCODE") + std::string(23, '\0'), "",
         "SHORTCODE", true},
    };
    for (const Case& c : cases) {
        CameraOptions options;
        options.no_chipinfo = true;
        start(options);
        if (c.eeprom) {
            write_in_root(root_, "/sim/eeprom.bin", *c.eeprom);
        }
        std::string out;
        EXPECT_EQ(get_code(&out), padded(c.code)) << c.name;
        EXPECT_EQ(out, c.out) << c.name;
        reload();
        EXPECT_EQ(env_chipinfo(), c.stored ? c.code : "<absent>") << c.name;
    }
}

TEST_F(Probes, FixupRewritesTheAiPairAfterTheInstalledLibraries) {
    const char* kVinLpr = "/opt/app/libs/libvinlpr.so";
    const char* kLprSdk = "/opt/app/libs/liblprsdk_ff_arm.so.2.0.2651";
    const char* kFocus = "/opt/app/libs/libfocus_reclp_lib.so";
    struct Case {
        const char* name;
        char c19;
        const char* pair;
        std::vector<const char*> libs;
        const char* new_pair;
        bool stored;
    };
    const Case cases[] = {
        {"20 becomes 1C", '4', "20", {}, "1C", true},
        {"30 becomes 1B", '5', "30", {}, "1B", true},
        {"letter with bit 2 set", 'D', "20", {}, "1C", true},
        {"first library wins", '5', "00", {kVinLpr, kLprSdk}, "1C", true},
        {"second library", '6', "00", {kLprSdk, kFocus}, "1B", true},
        {"third library", '7', "00", {kFocus}, "10", true},
        {"00 without libraries", '4', "00", {}, "00", false},
        {"other pair kept", '4', "2A", {kVinLpr}, "2A", false},
        {"bit 2 clear is stored unchanged", '0', "20", {}, "20", true},
        {"bit 2 clear ignores libraries", '3', "00", {kVinLpr}, "00", true},
    };
    CameraOptions options;
    options.no_chipinfo = true;
    start(options);
    for (const Case& c : cases) {
        std::filesystem::remove_all(in_root(root_, "/opt/app/libs"));
        for (const char* lib : c.libs) {
            write_in_root(root_, lib, "lib");
        }
        ASSERT_EQ(hs_setenv("chipinfo", "sentinel"), 0);
        char code[kProductCodeBufferSize] = {};
        const std::string before = code_with({{19, c.c19}, {26, c.pair[0]}, {27, c.pair[1]}});
        memcpy(code, before.data(), before.size());
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(chipinfo_fixup_ai(code), 0) << c.name;
        const std::string out = ::testing::internal::GetCapturedStdout();
        const std::string after = code_with(before, {{26, c.new_pair[0]}, {27, c.new_pair[1]}});
        EXPECT_EQ(std::string(code), after) << c.name;
        if (c.stored) {
            EXPECT_EQ(out, "====update=chipinfo=" + after + "======\n") << c.name;
            EXPECT_EQ(env_chipinfo(), after) << c.name;
        } else {
            EXPECT_EQ(out, "") << c.name;
            EXPECT_EQ(env_chipinfo(), "sentinel") << c.name;
        }
    }
}

// The face-recognition library is looked for on every store of a code with bit 2 clear;
// its only trace is the error number a later refusal's perror shows. The NOR environment
// saves without a failing call, so the look-up is what sets it.
TEST_F(Probes, FixupLooksForTheFaceLibraryWithoutChangingThePair) {
    const char* kMegface = "/opt/app/libs/libmegface.so";
    struct Case {
        const char* pair;
        bool library;
        int errno_after;
    };
    const Case cases[] = {
        {"2A", false, ENOENT},
        {"2A", true, EDOM},
        {"2B", true, EDOM},
        {"00", true, EDOM},
    };
    CameraOptions options;
    options.env_nor = true;
    start(options);
    for (const Case& c : cases) {
        std::filesystem::remove_all(in_root(root_, "/opt/app/libs"));
        if (c.library) {
            write_in_root(root_, kMegface, "lib");
        }
        const std::string before = code_with({{26, c.pair[0]}, {27, c.pair[1]}});
        char code[kProductCodeBufferSize] = {};
        memcpy(code, before.data(), before.size());
        ::testing::internal::CaptureStdout();
        errno = EDOM;
        EXPECT_EQ(chipinfo_fixup_ai(code), 0);
        const int errno_after = errno;
        ::testing::internal::GetCapturedStdout();
        const std::string name = std::string(c.pair) + (c.library ? " with" : " without");
        EXPECT_EQ(std::string(code), before) << name;
        EXPECT_EQ(env_chipinfo(), before) << name;
        EXPECT_EQ(errno_after, c.errno_after) << name;
    }
}

TEST_F(Probes, AiRuleNeedsTheMaskBitOfTheVariant) {
    struct Case {
        const char* pair;
        char c19;
        uint64_t mask;
        int rc;
    };
    const Case cases[] = {
        {"00", '0', 0, 0},    {"10", '0', 1, 0},     {"10", '0', 2, -1},    {"1C", '0', 0, -1},
        {"1C", '0', 2, 0},    {"1B", '0', 4, 0},     {"1B", '0', 0x7b, -1}, {"1A", '0', 8, 0},
        {"2A", '0', 0x20, 0}, {"2A", '0', 0x10, -1}, {"2B", '0', 0x40, 0},  {"2B", '0', 0x20, -1},
        {"3C", '0', 0, 0},    {"20", '4', 2, 0},  // rewritten to 1C first
        {"20", '4', 0, -1},
    };
    CameraOptions options;
    start(options);
    for (const Case& c : cases) {
        UpgradeImageHeader header{};
        put_le32(header.raw + kImageAiMaskOffset, uint32_t(c.mask));
        put_le32(header.raw + kImageAiMaskOffset + 4, uint32_t(c.mask >> 32));
        char code[kProductCodeBufferSize] = {};
        const std::string text = code_with({{19, c.c19}, {26, c.pair[0]}, {27, c.pair[1]}});
        memcpy(code, text.data(), text.size());
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(upfw_check_ai(header, code), c.rc) << c.pair << " mask " << c.mask;
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.substr(0, out.find('\n') + 1),
                  "====ai_upfw_val=" + std::to_string(c.mask) + "======\n");
    }
}

}  // namespace

namespace {

// The date-rule markers, in process: only a regular file of root's with one name switches
// the rule off, so an image older than the running file system passes with it alone.
TEST_F(Probes, ADateMarkerCountsOnlyAsARegularFileOfRootsWithOneName) {
    struct Case {
        const char* name;
        void (*plant)(const std::string& root);
        int code;
    };
    const Case cases[] = {
        {"a file of root's", [](const std::string& r) { write_in_root(r, "/tmp/updbg", ""); }, 0},
        {"a hard link to a file of root's",
         [](const std::string& r) {
             write_in_root(r, "/mnt/nand/fw.bin", "");
             std::filesystem::create_hard_link(in_root(r, "/mnt/nand/fw.bin"),
                                               in_root(r, "/mnt/nand2/updbg"));
         },
         -16},
        {"a symbolic link to a file of root's",
         [](const std::string& r) {
             write_in_root(r, "/mnt/nand/fw.bin", "");
             std::filesystem::create_symlink("/mnt/nand/fw.bin", in_root(r, "/tmp/updbg"));
         },
         -16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start({});
        c.plant(root_);
        write_image(root_, kGoodVersion, make_date(2020, 1, 1));
        char result_text[kResultTextSize] = {};
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const int code = upfw_check_image(image::Handle("/dev/shm/updateFM.bin"), result_text);
        ::testing::internal::GetCapturedStdout();
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, c.code) << result_text;
    }
}

}  // namespace
