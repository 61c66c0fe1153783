// The gate end to end: update-sim on simulated cameras, with its output, exit status and
// result log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "compat_fixture.h"
#include "env/env.h"
#include "support/run.h"

using namespace compat_test;

namespace {

constexpr VersionWord ver(unsigned cpu, unsigned major, unsigned minor, unsigned build) {
    return cpu << 24 | major << 16 | minor << 8 | build;
}

// The three lines the gate prints for every image it can read.
std::string diagnostics(VersionWord v, DateWord d, long long mask = 0) {
    return "==date:" + std::to_string(date_year(d)) + ", " + std::to_string(date_month(d)) + ", " +
           std::to_string(date_day(d)) + "==\n\n$$$$$$ ai_val=" + std::to_string(mask) +
           " \n\nversion = " + std::to_string(ver_cpu(v)) + "." + std::to_string(ver_major(v)) +
           "." + std::to_string(ver_minor(v)) + "." + std::to_string(ver_build(v)) + "\n";
}

// The AI rule stores the product code, and the save's MEMUNLOCK on NAND fails with the
// kernel's 524: refusals after it show that description.
const std::string kAfterSave = "Unknown error 524";
// Otherwise the last failed call is often a test for a file that is not there: a date-rule
// marker, or the sensor file of the variant rules.
const std::string kMissingFile = "No such file or directory";

// perror's line, then the result log's echo of the same text.
std::string refusal_stderr(const std::string& text, const std::string& description) {
    return text + ": " + description + "\n" + text;
}

class Gate : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!TESTS_CAN_SPAWN) {
            GTEST_SKIP() << NO_SPAWN_REASON;
        }
    }
};

struct Expect {
    int status;
    std::string refusal;      // result_text; empty when accepted
    std::string description;  // perror's error description
};

void expect_run(const std::string& root, const testing_support::RunResult& got, const Expect& want,
                const std::string& name) {
    EXPECT_EQ(got.status, want.status) << name << "\n" << got.out << got.err;
    const ResultLog log = read_result_log(root);
    if (want.refusal.empty()) {
        EXPECT_EQ(got.err, "") << name;
        EXPECT_EQ(log.code, "") << name << ": an accepted analysis writes no log";
        return;
    }
    EXPECT_EQ(got.err, refusal_stderr(want.refusal, want.description)) << name;
    EXPECT_EQ(log.code, std::to_string(want.status - 256) + "\n") << name;
    EXPECT_EQ(log.text, want.refusal) << name;
}

TEST_F(Gate, StockCameraAcceptsAGoodImageWithoutSleeping) {
    const std::string root = make_camera();
    const long long top_bit = static_cast<long long>(uint64_t(1) << 63);
    write_image(root, kGoodVersion, kGoodDate, uint64_t(1) << 63);
    const auto got = run_update(root, {"-a"});
    expect_run(root, got, {0, "", ""}, "stock camera");
    const std::string gate_out =
        diagnostics(kGoodVersion, kGoodDate, top_bit) + "\n$$$$$$ product=" + kStockCode +
        " \n\n====ai_upfw_val=" + std::to_string(top_bit) +
        "======\n====update=chipinfo=" + kStockCode + "======\n=========== new phy 8211 ======= \n";
    EXPECT_EQ(got.out.substr(0, gate_out.size()), gate_out);
    EXPECT_EQ(testing_support::read_file(in_root(root, "/sim/clock")), "0\n");
}

TEST_F(Gate, ImageReadFailuresPrintNothingElse) {
    const std::string root = make_camera();
    auto got = run_update(root, {"-a", "/dev/shm/missing.bin"});
    expect_run(root, got, {255, "open output imager!\n", kMissingFile}, "missing");
    EXPECT_EQ(got.out, "");

    write_in_root(root, "/dev/shm/short.bin", std::string(2047, '\0'));
    got = run_update(root, {"-a", "/dev/shm/short.bin"});
    expect_run(root, got, {255, "read output imager\n", "Success"}, "2047 bytes");
    EXPECT_EQ(got.out, "");
}

TEST_F(Gate, DateRuleAgainstTheRunningFileSystem) {
    const std::string kLater = "name:fs2\tver:0x2b070050\tsize:4096\tdate:0x07e80201 ";
    struct Case {
        const char* name;
        std::function<void(const std::string&)> setup;
        DateWord date;
        Expect want;
    };
    const auto none = [](const std::string&) {};
    const Case cases[] = {
        {"equal date passes", none, kGoodDate, {0, "", ""}},
        {"a day older is refused",
         none,
         make_date(2024, 1, 14),
         {240, "The time of update_firmware[2024.1.14] < cur_firmware[2024.1.15]\n", kMissingFile}},
        {"marker in /tmp skips the rule",
         [](const std::string& r) { write_in_root(r, "/tmp/updbg", ""); },
         make_date(2020, 1, 1),
         {0, "", ""}},
        {"marker in /mnt/nand2 skips the rule",
         [](const std::string& r) { write_in_root(r, "/mnt/nand2/updbg", ""); },
         make_date(2020, 1, 1),
         {0, "", ""}},
        // A marker counts only as a regular file of root's, not through a link.
        {"a link at /tmp/updbg to a file of root's does not count",
         [](const std::string& r) {
             write_in_root(r, "/mnt/nand/fw.bin", "");
             std::filesystem::create_symlink("/mnt/nand/fw.bin", in_root(r, "/tmp/updbg"));
         },
         make_date(2020, 1, 1),
         {240, "The time of update_firmware[2020.1.1] < cur_firmware[2024.1.15]\n", kMissingFile}},
        // Anyone may link a file of root's into /tmp where the kernel allows hard links
        // to others' files: a second name of such a file is no marker.
        {"a hard link at /tmp/updbg to a file of root's does not count",
         [](const std::string& r) {
             write_in_root(r, "/mnt/nand/fw.bin", "");
             std::filesystem::create_hard_link(in_root(r, "/mnt/nand/fw.bin"),
                                               in_root(r, "/tmp/updbg"));
         },
         make_date(2020, 1, 1),
         {240, "The time of update_firmware[2020.1.1] < cur_firmware[2024.1.15]\n", kMissingFile}},
        {"a folder named /mnt/nand2/updbg does not count",
         [](const std::string& r) {
             std::filesystem::create_directories(in_root(r, "/mnt/nand2/updbg"));
         },
         make_date(2020, 1, 1),
         {240, "The time of update_firmware[2020.1.1] < cur_firmware[2024.1.15]\n", kMissingFile}},
        {"a marker that holds bytes does not count",
         [](const std::string& r) { write_in_root(r, "/tmp/updbg", "1\n"); },
         make_date(2020, 1, 1),
         {240, "The time of update_firmware[2020.1.1] < cur_firmware[2024.1.15]\n", kMissingFile}},
        // Others could empty it: a file of root's that others may write is no marker.
        {"a marker others may write does not count",
         [](const std::string& r) {
             write_in_root(r, "/mnt/nand2/updbg", "");
             std::filesystem::permissions(in_root(r, "/mnt/nand2/updbg"),
                                          std::filesystem::perms::others_write,
                                          std::filesystem::perm_options::add);
         },
         make_date(2020, 1, 1),
         {240, "The time of update_firmware[2020.1.1] < cur_firmware[2024.1.15]\n", kMissingFile}},
        {"a marker another user created does not count",
         [](const std::string& r) {
             write_in_root(r, "/tmp/updbg", "");
             set_camera_conf(r, "owner=/tmp/updbg:1000\n");
         },
         make_date(2020, 1, 1),
         {240, "The time of update_firmware[2020.1.1] < cur_firmware[2024.1.15]\n", kMissingFile}},
        {"slot 1 compares with fs1", none, make_date(2024, 1, 20), {0, "", ""}},
        {"no slot in the command line compares with fs2",
         [](const std::string& r) {
             write_in_root(r, "/proc/cmdline", "mem=256M console=ttyAMA0\n");
         },
         make_date(2024, 1, 20),
         {240, "The time of update_firmware[2024.1.20] < cur_firmware[2024.2.1]\n", kMissingFile}},
    };
    for (const Case& c : cases) {
        CameraOptions options;
        options.set = {{"fs2", kLater}};
        const std::string root = make_camera(options);
        c.setup(root);
        write_image(root, kGoodVersion, c.date);
        const auto got = run_update(root, {"-a"});
        expect_run(root, got, c.want, c.name);
        EXPECT_EQ(got.out.substr(0, diagnostics(kGoodVersion, c.date).size()),
                  diagnostics(kGoodVersion, c.date))
            << c.name;
    }
}

// Another user links /tmp/updbg to a file root later replaces or removes: the updater
// that -a extracts anew, an image root removes. Once root's name is gone the link is
// root's file with one name; it holds bytes, so it is no marker.
TEST_F(Gate, ALinkToAFileRootReplacesOrRemovesIsNoMarker) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> link_then_replace;
    };
    const Case cases[] = {
        {"the updater, extracted again by -a",
         [](const std::string& r) {
             write_image(r, kGoodVersion, kGoodDate);
             ASSERT_EQ(run_update(r, {"-a"}).status, 0);
             std::filesystem::create_hard_link(in_root(r, "/dev/shm/update"),
                                               in_root(r, "/tmp/updbg"));
             ASSERT_EQ(run_update(r, {"-a"}).status, 0);
         }},
        {"the image, removed by root",
         [](const std::string& r) {
             write_image(r, kGoodVersion, kGoodDate);
             const std::string image = in_root(r, "/dev/shm/updateFM.bin");
             std::filesystem::create_hard_link(image, in_root(r, "/tmp/updbg"));
             ASSERT_TRUE(std::filesystem::remove(image));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root = make_camera({});
        c.link_then_replace(root);
        struct stat st;
        ASSERT_EQ(::lstat(in_root(root, "/tmp/updbg").c_str(), &st), 0);
        ASSERT_EQ(st.st_nlink, 1u) << "root's name is gone";
        write_image(root, kGoodVersion, make_date(2020, 1, 1));
        const auto got = run_update(root, {"-a"});
        expect_run(root, got,
                   {240, "The time of update_firmware[2020.1.1] < cur_firmware[2024.1.15]\n",
                    kMissingFile},
                   c.name);
    }
}

TEST_F(Gate, ProductCodeWithoutChipinfo) {
    // The EEPROM code is stored by chipinfo_get; the default is stored by the AI rule.
    struct Case {
        const char* name;
        std::string eeprom;
        std::string probe_out;
    };
    const Case cases[] = {
        {"EEPROM", code_with({{0, 'E'}}), ""},
        {"no EEPROM", "", "Unable to open i2c bus 3!!!\ndm2016 read addr 0x0 error. \n"},
    };
    for (const Case& c : cases) {
        CameraOptions options;
        options.no_chipinfo = true;
        options.eeprom = c.eeprom;
        const std::string root = make_camera(options);
        write_image(root, kGoodVersion, kGoodDate);
        const std::string code = c.eeprom.empty() ? kStockCode : c.eeprom;
        const auto got = run_update(root, {"-a"});
        expect_run(root, got, {0, "", ""}, c.name);
        const std::string want = diagnostics(kGoodVersion, kGoodDate) + c.probe_out +
                                 "\n$$$$$$ product=" + code + " \n\n";
        EXPECT_EQ(got.out.substr(0, want.size()), want) << c.name;
        use_camera(root);
        EXPECT_STREQ(hs_getenv("chipinfo"), code.c_str()) << c.name;
        release_camera();
        const auto again = run_update(root, {"-a"});
        EXPECT_EQ(again.status, 0) << c.name;
        EXPECT_EQ(again.out.find("i2c"), std::string::npos) << c.name << ": read once only";
    }
}

TEST_F(Gate, EepromCodeThatCannotBeStoredIsStillChecked) {
    CameraOptions options;
    options.no_chipinfo = true;
    options.eeprom = code_with({{11, 'S'}});  // B9 main board
    const std::string root = make_camera(options);
    for (const char* dev : {"/dev/mtd1.conf", "/dev/mtd2.conf"}) {
        write_in_root(root, dev, testing_support::read_file(in_root(root, dev)) + "fail=write\n");
    }
    write_image(root, ver(0x2b, 7, 0, 72), kGoodDate);
    const auto got = run_update(root, {"-a"});
    EXPECT_EQ(got.status, 240) << got.out << got.err;
    EXPECT_NE(got.out.find("\n$$$$$$ product=" + options.eeprom + " \n"), std::string::npos);
    EXPECT_EQ(read_result_log(root).text, "B9 mainboard can not support version < XX.7.0.73\n");
}

TEST_F(Gate, AiRuleRefusesAnImageWithoutTheVariantBit) {
    const std::string code = code_with({{26, '1'}, {27, 'C'}});
    for (uint64_t mask : {uint64_t(0), uint64_t(2)}) {
        CameraOptions options;
        options.set = {{"chipinfo", code}};
        const std::string root = make_camera(options);
        write_image(root, kGoodVersion, kGoodDate, mask);
        const auto got = run_update(root, {"-a"});
        if (mask == 0) {
            expect_run(root, got, {255, "Firmware Update AI Failed!\n", kAfterSave}, "mask 0");
        } else {
            expect_run(root, got, {0, "", ""}, "mask 2");
        }
    }
}

TEST_F(Gate, CpuCodeMustMatchAnInstalledFileSystem) {
    struct Case {
        const char* name;
        CameraOptions options;
        VersionWord version;
        Expect want;
    };
    CameraOptions slot2;
    slot2.slot = 2;
    CameraOptions other_fs2;
    other_fs2.set = {{"fs2", "name:fs2\tver:0x2c070050\tsize:4096\tdate:0x07e8010f "}};
    const Case cases[] = {
        {"same CPU", {}, kGoodVersion, {0, "", ""}},
        {"other CPU",
         {},
         ver(0x2c, 7, 0, 81),
         {241, "CPU not match firmware, update exit.\n", kAfterSave}},
        {"CPU 0 matches a missing fs1", slot2, ver(0, 7, 0, 81), {0, "", ""}},
        {"match on fs2 only", other_fs2, ver(0x2c, 7, 0, 81), {0, "", ""}},
    };
    for (const Case& c : cases) {
        const std::string root = make_camera(c.options);
        write_image(root, c.version, kGoodDate);
        expect_run(root, run_update(root, {"-a"}), c.want, c.name);
    }
}

TEST_F(Gate, NewFlashChipNeedsBuild77FromApril2021) {
    struct Case {
        const char* name;
        const char* flashtype;
        VersionWord version;
        DateWord date;
        const char* refusal;
    };
    const Case cases[] = {
        {"77 in March 2021", "MX35LF1G24AD", ver(0x2b, 7, 0, 77), make_date(2021, 3, 31),
         "new flash, date[2021, 3, 31], version must >= XX.7.0.77-r7"},
        {"77 in April 2021", "MX35LF1G24AD", ver(0x2b, 7, 0, 77), make_date(2021, 4, 1), nullptr},
        {"76 with another minor", "MX35LF1G24AD", ver(0x2b, 7, 5, 76), make_date(2024, 1, 1),
         "new flash, date[2024, 1, 1], version must >= XX.7.0.77-r7"},
        {"major 8", "MX35LF1G24AD", ver(0x2b, 8, 0, 1), make_date(2020, 1, 1), nullptr},
        {"other flash type", "mx35lf1g24ad", ver(0x2b, 7, 0, 60), make_date(2020, 1, 1), nullptr},
    };
    for (const Case& c : cases) {
        CameraOptions options;
        options.set = {{"flashtype", c.flashtype}};
        const std::string root = make_camera(options);
        write_in_root(root, "/tmp/updbg", "");
        write_image(root, c.version, c.date);
        const auto got = run_update(root, {"-a"});
        if (c.refusal != nullptr) {
            expect_run(root, got, {241, c.refusal, kAfterSave}, c.name);
        } else {
            expect_run(root, got, {0, "", ""}, c.name);
        }
        const std::string date_line =
            diagnostics(c.version, c.date).substr(0, diagnostics(c.version, c.date).find('\n') + 1);
        const bool checked = std::string(c.flashtype) == "MX35LF1G24AD";
        EXPECT_EQ(got.out.find(date_line, 1) != std::string::npos, checked)
            << c.name << ": the flash rule prints the date again";
    }
}

TEST_F(Gate, VariantRefusalIsLoggedAndAStuckControllerCosts10Seconds) {
    CameraOptions options;
    options.sensor = "imx385";  // written with its newline
    std::string root = make_camera(options);
    write_image(root, ver(0x2b, 7, 0, 71), make_date(2024, 2, 1));
    expect_run(root, run_update(root, {"-a"}),
               {240, "imx385 Sensor version must >= 7.0.72\n", kAfterSave}, "imx385");

    root = make_camera();
    set_camera_conf(root, "mdio=stuck\n");
    write_image(root, ver(0x2b, 7, 0, 57), make_date(2024, 2, 1));
    const auto got = run_update(root, {"-u"});
    expect_run(root, got, {240, "PHY_8211  version must >= 7.0.58\n", kMissingFile},
               "stuck controller");
    const uint64_t slept = std::stoull(testing_support::read_file(in_root(root, "/sim/clock")));
    EXPECT_GE(slept, 10'400'000u);
    EXPECT_LE(slept, 10'600'000u);
}

}  // namespace
