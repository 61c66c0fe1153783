// The command line end to end: update-sim on a simulated camera, checking standard output,
// standard error, exit status, the result log and the commands the run carried out.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sim/camera/camera.h"
#include "support/image.h"
#include "support/run.h"

namespace ts = testing_support;
namespace fs = std::filesystem;

namespace {

constexpr const char* kLog = "/mnt/nand/upfw.log";
constexpr const char* kDefaultImage = "/dev/shm/updateFM.bin";
// An image newer than the stock camera's firmware (43.7.0.80 of 2024/1/15): passes the gate.
constexpr VersionWord kNewVersion = 0x2b070051;
constexpr DateWord kNewDate = (2024u << 16) | (2u << 8) | 1u;

std::string log_field(const std::string& text) {
    std::string f(256, '\0');
    f.replace(0, text.size(), text);
    return f;
}

class RunTest : public testing::Test {
  protected:
    void SetUp() override {
        if (!TESTS_CAN_SPAWN) {
            GTEST_SKIP() << NO_SPAWN_REASON;
        }
        root_ = ts::make_temp_dir() + "/camera";
        ASSERT_EQ(camera_init(root_, CameraOptions{}), 0);
        fs::create_directories(root_ + "/work");
    }

    ts::RunResult update(const std::vector<std::string>& args) {
        return ts::update_sim(root_, args);
    }

    std::string host(const std::string& path) const { return root_ + path; }

    // An image the stock camera accepts: an updater, a kernel and a root file system.
    std::string put_good_image(const std::string& path = kDefaultImage, DateWord date = kNewDate) {
        std::string img = ts::build_image(
            root_ + "/work", {{kCompCmd, ts::pattern_bytes(3000, 1), kNewVersion, date},
                              {kCompBld, "", 0x2b000105, 0},
                              {kCompKer, ts::pattern_bytes(100000, 2), kNewVersion, date},
                              {kCompFs, ts::pattern_bytes(200000, 3), kNewVersion, date},
                              {kCompTool, "", kNewVersion, 0},
                              {kCompBld2, "", 0x2b000205, 0}});
        ts::write_file(host(path), img);
        return img;
    }

    std::string events() const { return ts::read_file(host("/sim/events")); }
    bool has_log() const { return ts::file_exists(host(kLog)); }
    std::string log() const { return ts::read_file(host(kLog)); }

    // The value of a variable in the environment copy the boot loader would take.
    std::string env(const std::string& name) {
        ts::RunResult r = ts::run({ts::camera_sim_exe(), "env", root_});
        std::string key = "\n" + name + "=";
        std::string text = "\n" + r.out;
        size_t at = text.find(key);
        if (at == std::string::npos) {
            return "<unset>";
        }
        size_t start = at + key.size();
        return text.substr(start, text.find('\n', start) - start);
    }

    std::string help() const { return ts::read_file(TEST_DATA_DIR "/help.txt"); }

    std::string root_;
};

TEST_F(RunTest, NoArgumentsDoesNothingVisible) {
    ts::RunResult r = update({});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(has_log());
}

TEST_F(RunTest, HelpPrintsTheVersionAndTheTableAndScanningGoesOn) {
    ts::RunResult r = update({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Tarvex update version: 0.1.0.1\n" + help() + ts::update_sim_help(root_));
    EXPECT_EQ(r.err, "");

    // --help does not end the run: the serial number after it is still set.
    r = update({"--help", "-N", "SN42"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(env("sn"), "SN42");
}

// Grouped short options are one word with a step per letter: each acts, in order.
TEST_F(RunTest, GroupedShortOptionsEachAct) {
    const ts::RunResult once = update({"-v"});
    ASSERT_EQ(once.status, 0) << once.err;
    std::string expected;
    for (int i = 0; i < 12; ++i) {
        expected += once.out;
    }
    const ts::RunResult r = update({std::string("-").append(12, 'v')});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
}

TEST_F(RunTest, ScanningErrorsStopAtOnceWithTheHelp) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string diagnostic;  // the option parser's own
    };
    const Case cases[] = {
        {"unknown short", {"-x", "--sn", "X"}, "update: invalid option -- 'x'\n"},
        {"unknown long", {"--nope", "--sn", "X"}, "update: unrecognized option '--nope'\n"},
        {"missing argument", {"--sn", "X", "-N"}, "update: option requires an argument -- 'N'\n"},
        {"question mark", {"-?", "--sn", "X"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ts::RunResult r = update(c.args);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, c.diagnostic + "Error: Unknow option\n");
        EXPECT_EQ(r.out, help());
        EXPECT_FALSE(has_log());
    }
    // Options after the bad one were not processed; the one before it was.
    EXPECT_EQ(env("sn"), "X");
    update({"-x", "-N", "Y"});
    EXPECT_EQ(env("sn"), "X");
    // What the options before the bad one print comes first, the parser's diagnostic after.
    ts::RunResult r = update({"-S", "3", "-x"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err,
              "Unknown fs index, please choose 1 or 2\nswitch system faild.\n"
              "update: invalid option -- 'x'\nError: Unknow option\n");
}

TEST_F(RunTest, SettersActInOrderWithTheirConvertedArguments) {
    ts::RunResult r = update({"-D", "300", "--cmdline", "console=a", "--bootcmd=boot b", "-N", "A",
                              "--sn", "B", "--pri_file", "f.bin", "-E", "00:11", "--auto_boot", "1",
                              "--auto_dl", "0", "--pri_addr", "0x1000"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(env("bootdelay"), "44");  // low 8 bits of 300
    EXPECT_EQ(env("bootargs"), "console=a");
    EXPECT_EQ(env("bootcmd"), "boot b");
    EXPECT_EQ(env("sn"), "B");
    EXPECT_EQ(env("bootfile"), "f.bin");
    EXPECT_EQ(env("ethaddr"), "00:11");

    r = update({"--bootargs", "console=c", "-D",          "-1", "--serverip",   "1.2.3.4",
                "--eth0_ip",  "5",         "--eth0_mask", "6",  "--eth0_gw",    "7",
                "-W",         "8",         "--wifi0_ip",  "9",  "--wifi0_mask", "10",
                "--wifi0_gw", "11"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(env("bootargs"), "console=c");
    EXPECT_EQ(env("bootdelay"), "255");
    for (auto [name, value] :
         std::vector<std::pair<std::string, std::string>>{{"serverip", "1.2.3.4"},
                                                          {"ipaddr", "5"},
                                                          {"netmask", "6"},
                                                          {"gateway", "7"},
                                                          {"wifimac", "8"},
                                                          {"wifiip", "9"},
                                                          {"wifinm", "10"},
                                                          {"wifigw", "11"}}) {
        EXPECT_EQ(env(name), value) << name;
    }
}

// A text longer than its holder fails like a setter: nothing stored for it, later options
// still act, then the help and 255.
TEST_F(RunTest, ATooLongTextIsRefusedNotCut) {
    const std::string sn32(32, 's');
    ts::RunResult r = update({"--sn", sn32, "--pri_file", "ok.bin", "--cmdline",
                              std::string(512, 'c'), "--sn", std::string(31, 'k')});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err,
              "Error: --sn takes at most 31 characters\n"
              "update sn faild.\n"
              "Error: --cmdline takes at most 511 characters\n"
              "update cmdline faild.\n");
    EXPECT_EQ(r.out, help());
    EXPECT_EQ(env("sn"), std::string(31, 'k'));
    EXPECT_EQ(env("bootfile"), "ok.bin");
    EXPECT_EQ(env("bootargs").substr(0, 4), "mem=");
}

// With both environment copies unwritable every saving setter fails: each reports its own
// row's message in command-line order, and the scan goes on to the next one.
TEST_F(RunTest, EverySetterReportsItsOwnFailureAndTheScanGoesOn) {
    for (const char* dev : {"/dev/mtd1.conf", "/dev/mtd2.conf"}) {
        ts::write_file(host(dev), ts::read_file(host(dev)) + "fail=open_rw\n");
    }
    struct Case {
        std::vector<std::string> args;
        const char* message;  // empty: the setter stores nothing and cannot fail
    };
    const Case cases[] = {
        {{"-N", "x"}, "update sn faild.\n"},
        {{"-C", "a"}, "update cmdline faild.\n"},
        {{"--bootargs", "b"}, "update bootargs failed. \n"},
        {{"--bootcmd", "c"}, "update bootcmd failed. \n"},
        {{"-D", "1"}, "update bootdelay faild.\n"},
        {{"--auto_boot", "1"}, ""},
        {{"--auto_dl", "1"}, ""},
        {{"--pri_addr", "1"}, ""},
        {{"--pri_file", "f"}, "update pri_file faild.\n"},
        {{"--serverip", "1"}, "update tftpd ip address faild.\n"},
        {{"-E", "m"}, "update eth0 mac faild.\n"},
        {{"--eth0_ip", "1"}, "update eth0 ip address faild.\n"},
        {{"--eth0_mask", "1"}, "update eth0 netmask faild.\n"},
        {{"--eth0_gw", "1"}, "update eth0 gateway faild.\n"},
        {{"-W", "m"}, "update wifi0 mac faild.\n"},
        {{"--wifi0_ip", "1"}, "update wifi0 ip address faild.\n"},
        {{"--wifi0_mask", "1"}, "update wifi0 netmask faild.\n"},
        {{"--wifi0_gw", "1"}, "update wifi0 gateway faild.\n"},
    };
    const std::string save_failed =
        "Can't open /dev/mtd2: Input/output error\nError: can't write fw_env to flash\n";
    std::vector<std::string> args;
    std::string expected;
    for (const Case& c : cases) {
        args.insert(args.end(), c.args.begin(), c.args.end());
        if (c.message[0] != '\0') {
            expected += save_failed + c.message;
        }
    }
    ts::RunResult r = update(args);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, expected);
    EXPECT_EQ(r.out, help());
    EXPECT_FALSE(has_log());
}

TEST_F(RunTest, AFailedSlotSwitchIsReportedAfterANumberClampedTo32Bits) {
    ts::RunResult r = update({"-S", "4294967297", "-N", "after"});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("Unknown fs index"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("switch system faild.\n"), std::string::npos);
    EXPECT_EQ(r.out.substr(r.out.size() - help().size()), help());
    EXPECT_EQ(env("sn"), "after");
    EXPECT_EQ(events().find("reboot"), std::string::npos);
}

TEST_F(RunTest, DisplayOptionsActWhileScanning) {
    ts::RunResult r = update({"-v", "--show", "-N", "V"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("bootcmd="), std::string::npos) << r.out;  // the whole environment
    EXPECT_EQ(env("sn"), "V");
}

TEST_F(RunTest, ListingNeedsNoGateAndLogsNothing) {
    put_good_image(kDefaultImage, (2020u << 16) | (1u << 8) | 1u);  // the gate would refuse it
    ts::RunResult r = update({"-l"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("List upfw /dev/shm/updateFM.bin infomation.\nImage info: \ncmd: \n"), 0u);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(has_log());

    // Two trailing arguments leave the default path; one names the image.
    EXPECT_EQ(update({"-l", "/a", "/b"}).status, 0);
    r = update({"-l", "/dev/shm/missing.bin"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "List upfw /dev/shm/missing.bin infomation.\n");
    EXPECT_EQ(r.err,
              "open output imager: No such file or directory\n"
              "List upfw /dev/shm/missing.bin infomation failed!\n");
    EXPECT_FALSE(has_log());
}

TEST_F(RunTest, AnImagePathTooLongIsRefusedBeforeAnyImageOperation) {
    std::string path = "/dev/shm/" + std::string(119, 'p');  // 128 characters
    ts::RunResult r = update({"-u", path});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Error: image path longer than 127 characters\n");
    EXPECT_EQ(r.out, help());
    EXPECT_FALSE(has_log());
    EXPECT_EQ(events(), "");

    path.pop_back();  // 127 characters fit
    r = update({"-l", path});
    EXPECT_EQ(r.err, "open output imager: No such file or directory\nList upfw " + path +
                         " infomation failed!\n");
}

TEST_F(RunTest, AnalysisExtractsTheUpdaterAndLogsNothing) {
    std::string img = put_good_image();
    ts::RunResult r = update({"-a"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Analysis image /dev/shm/updateFM.bin \n"
                         "==============name /dev/shm/updateFM.bin=\n"
                         "Create file: /dev/shm/update \n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(ts::read_file(host("/dev/shm/update")), img.substr(2048, 4096));
    EXPECT_EQ(fs::status(host("/dev/shm/update")).permissions(), fs::perms(0755));
    EXPECT_NE(events().find("chmod 755 /dev/shm/update\n"), std::string::npos);
    EXPECT_FALSE(has_log());
}

TEST_F(RunTest, GateAndAnalysisFailuresAreLogged) {
    put_good_image(kDefaultImage, (2020u << 16) | (1u << 8) | 1u);  // older than the camera's
    ts::RunResult r = update({"-a", "-l"});
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out.find("List upfw"), std::string::npos);  // the listing never ran
    ASSERT_TRUE(has_log());
    std::string l = log();
    ASSERT_EQ(l.size(), 512u);
    int code = std::stoi(l.substr(0, 256));
    EXPECT_EQ(code & 0xFF, r.status);
    std::string message = l.substr(256, l.find('\0', 256) - 256);
    EXPECT_FALSE(message.empty());
    EXPECT_NE(r.err.find(message), std::string::npos);

    put_good_image();
    fs::create_directories(host("/dev/shm/update"));  // the updater cannot be created
    r = update({"-a"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(log(), log_field("-1\n") + log_field("Analysis /dev/shm/updateFM.bin faild!\n"));
    EXPECT_NE(r.err.find("write /dev/shm/update faild\n"
                         "Analysis /dev/shm/updateFM.bin faild!\n"),
              std::string::npos)
        << r.err;
}

TEST_F(RunTest, AnUpdateReplacesAnOldLogAndIsAlwaysLogged) {
    put_good_image();
    ts::write_file(host(kLog), std::string(512, 'o'));
    ts::RunResult r = update({"-a", "-u"});
    EXPECT_EQ(r.status, 0) << r.err;
    // One gate (its date line), then the analysis, then the update.
    size_t gate = r.out.find("==date:");
    EXPECT_EQ(r.out.find("==date:", gate + 1), std::string::npos) << r.out;
    size_t analysis = r.out.find("Analysis image /dev/shm/updateFM.bin \n");
    size_t extracted = r.out.find("Create file: /dev/shm/update \n");
    size_t begin = r.out.find("Begin update /dev/shm/updateFM.bin \n");
    ASSERT_NE(begin, std::string::npos) << r.out;
    EXPECT_LT(gate, analysis);
    EXPECT_LT(analysis, extracted);
    EXPECT_LT(extracted, begin);
    EXPECT_EQ(r.err.find("Has update, update again!"), 0u) << r.err;
    EXPECT_NE(events().find("rm -f /mnt/nand/upfw.log\n"), std::string::npos);
    EXPECT_EQ(log(), log_field("0\n") + log_field("update success!\n"));
    EXPECT_EQ(r.err.substr(r.err.size() - 16), "update success!\n");

    // Without an old log nothing is said about one.
    fs::remove(host(kLog));
    r = update({"-u"});
    EXPECT_EQ(r.err.find("Has update"), std::string::npos) << r.err;
    EXPECT_TRUE(has_log());
}

TEST_F(RunTest, AFailedUpdateExitsWithItsCode) {
    std::string img = put_good_image();
    img[2048 + 4096 + 10] ^= 1;  // damage the kernel
    ts::write_file(host(kDefaultImage), img);
    ts::RunResult r = update({"-u"});
    EXPECT_NE(r.err.find("check_img_crc ker failed\n"), std::string::npos) << r.err;
    ASSERT_TRUE(has_log());
    std::string l = log();
    int code = std::stoi(l.substr(0, 256));
    EXPECT_NE(code, 0);
    EXPECT_EQ(code & 0xFF, r.status);
}

}  // namespace
