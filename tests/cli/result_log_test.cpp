// The 512-byte result log on a simulated camera root.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "cli/cli.h"
#include "sim/sim.h"
#include "support/run.h"

namespace ts = testing_support;
namespace fs = std::filesystem;

namespace {

std::string field(const std::string& text) {
    std::string f(256, '\0');
    f.replace(0, std::min<size_t>(text.size(), 255), text.substr(0, 255));
    return f;
}

class ResultLogTest : public testing::Test {
  protected:
    void SetUp() override {
        root_ = ts::make_temp_dir();
        fs::create_directories(root_ + "/mnt/nand");
        fs::create_directories(root_ + "/sim");
        sim::set_root(root_);
    }

    int write(int32_t code, const char* text) {
        testing::internal::CaptureStderr();
        int rc = write_result_log(code, text);
        err_ = testing::internal::GetCapturedStderr();
        return rc;
    }

    std::string log() const { return ts::read_file(root_ + "/mnt/nand/upfw.log"); }

    std::string root_;
    std::string err_;
};

TEST_F(ResultLogTest, TwoFixedFieldsAndTheMessageEchoed) {
    struct Case {
        const char* name;
        int32_t code;
        std::string text;
        std::string code_field;
    };
    const Case cases[] = {
        {"success", 0, "update success!\n", "0\n"},
        {"negative", -10, "update filesys partition faild!\n", "-10\n"},
        {"composite", 18, "ErrCode(0x00000012) \n", "18\n"},
        {"empty message", -1, "", "-1\n"},
        {"long message cut to 255 bytes", 1, std::string(300, 'm'), "1\n"},
    };
    // A longer log of an earlier run is replaced whole.
    ts::write_file(root_ + "/mnt/nand/upfw.log", std::string(4096, 'Z'));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(write(c.code, c.text.c_str()), 256);
        EXPECT_EQ(log(), field(c.code_field) + field(c.text));
        EXPECT_EQ(err_, c.text);
    }
}

// Anyone may plant a link in /mnt/nand: the log is created anew beside it, never written
// through it, and not at all into a folder that is itself a link.
TEST_F(ResultLogTest, NeverWrittenThroughALink) {
    const std::string log_path = root_ + "/mnt/nand/upfw.log";
    ts::write_file(root_ + "/mnt/nand/precious", "keep");
    fs::create_symlink("/mnt/nand/precious", log_path);
    EXPECT_EQ(write(-16, "refused\n"), 256);
    EXPECT_EQ(ts::read_file(root_ + "/mnt/nand/precious"), "keep");
    EXPECT_FALSE(fs::is_symlink(log_path));
    EXPECT_EQ(log(), field("-16\n") + field("refused\n"));

    fs::create_symlink("/tmp/nowhere", log_path + ".tmp");
    fs::remove(log_path);
    fs::rename(log_path + ".tmp", log_path);  // a dangling link: root would create its target
    EXPECT_EQ(write(0, "update success!\n"), 256);
    EXPECT_FALSE(fs::exists(root_ + "/tmp/nowhere"));
    EXPECT_EQ(log(), field("0\n") + field("update success!\n"));

    fs::create_directories(root_ + "/tmp/elsewhere");
    fs::remove_all(root_ + "/mnt/nand");
    fs::create_directory_symlink("/tmp/elsewhere", root_ + "/mnt/nand");
    EXPECT_EQ(write(0, "update success!\n"), -1);
    EXPECT_EQ(err_, "open /mnt/nand/upfw.log: Not a directory\n");
    EXPECT_TRUE(fs::is_empty(root_ + "/tmp/elsewhere"));
}

TEST_F(ResultLogTest, FailuresAreReportedAndNotEchoedBeforeTheCodeIsWritten) {
    fs::remove_all(root_ + "/mnt/nand");
    EXPECT_EQ(write(0, "update success!\n"), -1);
    EXPECT_EQ(err_, "open /mnt/nand/upfw.log: No such file or directory\n");

    fs::create_directories(root_ + "/mnt/nand");
    std::ofstream(root_ + "/sim/camera.conf") << "enospc=/mnt/nand/upfw.log\n";
    sim::set_root(root_);
    EXPECT_EQ(write(0, "update success!\n"), -1);
    EXPECT_EQ(err_, "write /mnt/nand/upfw.log: No space left on device\n");
    EXPECT_EQ(log(), "");

    std::ofstream(root_ + "/sim/camera.conf") << "enospc=/mnt/nand/upfw.log@2\n";
    sim::set_root(root_);
    EXPECT_EQ(write(-2, "verify update firmware faild!\n"), -1);
    EXPECT_EQ(err_, "verify update firmware faild!\nwrite upfw.log: No space left on device\n");
    EXPECT_EQ(log(), field("-2\n"));
}

}  // namespace
