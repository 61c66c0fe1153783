// The progress line of -u: drawn on standard error only when it is a terminal. Each run
// on a terminal is compared with the same run on a twin camera whose standard error is a
// file: standard output, the flash and, with the drawings taken out, standard error are
// the same bytes.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "sim/camera/camera.h"
#include "support/image.h"
#include "support/run.h"

namespace ts = testing_support;

namespace {

constexpr VersionWord kNewVersion = 0x2b070051;
constexpr DateWord kNewDate = (2024u << 16) | (2u << 8) | 1u;
constexpr int kMtdKer2 = 4;
constexpr int kMtdFs2 = 6;

// A run of drawings ("\r" and a text each) ended by the line's newline.
const std::regex kDrawnLine("(\r[^\r\n]*)+\n");

struct Twins {
    std::string terminal_root;
    std::string file_root;
};

class ProgressTest : public testing::Test {
  protected:
    void SetUp() override {
        SKIP_UNLESS_SPAWN();
        const std::string dir = ts::make_temp_dir();
        const std::string image =
            ts::build_image(dir, {{kCompKer, ts::pattern_bytes(300000, 2), kNewVersion, kNewDate},
                                  {kCompFs, ts::pattern_bytes(600000, 3), kNewVersion, kNewDate}});
        for (std::string* root : {&twins_.terminal_root, &twins_.file_root}) {
            *root = ts::make_temp_dir() + "/camera";
            ASSERT_EQ(camera_init(*root, CameraOptions{}), 0);
            ts::write_file(*root + "/dev/shm/updateFM.bin", image);
        }
    }

    // Sets key=value in ROOT/dev/mtdN.conf of both cameras.
    void both_device_conf(int mtd, const std::string& line) {
        for (const std::string& root : {twins_.terminal_root, twins_.file_root}) {
            const std::string conf = root + "/dev/mtd" + std::to_string(mtd) + ".conf";
            ts::write_file(conf, ts::read_file(conf) + line + "\n");
        }
    }

    // Runs -u on both cameras; returns the terminal's run and checks it against the other.
    ts::RunResult update_both() {
        const std::vector<std::string> argv{ts::update_sim_exe(), "-u"};
        ts::RunResult on_terminal =
            ts::run_with_terminal(argv, {{"UPDATE_SIM_ROOT", twins_.terminal_root}});
        ts::RunResult on_file = ts::run(argv, {{"UPDATE_SIM_ROOT", twins_.file_root}});
        EXPECT_EQ(on_terminal.status, on_file.status);
        EXPECT_EQ(on_terminal.out, on_file.out);
        EXPECT_EQ(std::regex_replace(on_terminal.err, kDrawnLine, ""), on_file.err);
        EXPECT_EQ(on_file.err.find('\r'), std::string::npos);
        for (int mtd = 0; mtd <= 10; ++mtd) {
            const std::string name = "/dev/mtd" + std::to_string(mtd);
            EXPECT_TRUE(ts::read_file(twins_.terminal_root + name) ==
                        ts::read_file(twins_.file_root + name))
                << name;
        }
        return on_terminal;
    }

    Twins twins_;
};

// The last drawing of each line that the terminal received, in order.
std::vector<std::string> final_drawings(const std::string& err) {
    std::vector<std::string> lines;
    for (std::sregex_iterator it(err.begin(), err.end(), kDrawnLine), end; it != end; ++it) {
        const std::string line = it->str();
        lines.push_back(line.substr(line.rfind('\r') + 1, line.size() - line.rfind('\r') - 2));
    }
    return lines;
}

// A stream writes each component as it arrives and reads it back once the stream has
// verified: a line for each write, then one for each read-back with its figures.
TEST_F(ProgressTest, AStreamShowsEachWriteThenEachReadBack) {
    const std::string image = twins_.terminal_root + "/dev/shm/updateFM.bin";
    const std::vector<std::string> argv{ts::update_sim_exe(), "--stream"};
    const ts::RunResult on_terminal =
        ts::run_with_terminal(argv, {{"UPDATE_SIM_ROOT", twins_.terminal_root}}, image);
    const ts::RunResult on_file = ts::update_sim_stdin(twins_.file_root, {"--stream"},
                                                       twins_.file_root + "/dev/shm/updateFM.bin");
    ASSERT_EQ(on_terminal.status, 0) << on_terminal.err;
    EXPECT_EQ(on_terminal.out, on_file.out);
    EXPECT_EQ(std::regex_replace(on_terminal.err, kDrawnLine, ""), on_file.err);
    const std::vector<std::string> lines = final_drawings(on_terminal.err);
    ASSERT_EQ(lines.size(), 4u) << on_terminal.err;
    const std::regex write("(ker2|fs2): write 100% +[0-9]+\\.[0-9] MiB/s");
    const std::regex read_back("(ker2|fs2): ([0-9]+\\.[0-9]) MiB, read-back [0-9]+\\.[0-9] MiB/s");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, write)) << lines[0];
    EXPECT_EQ(m[1], "ker2");
    ASSERT_TRUE(std::regex_match(lines[1], m, write)) << lines[1];
    EXPECT_EQ(m[1], "fs2");
    ASSERT_TRUE(std::regex_match(lines[2], m, read_back)) << lines[2];
    EXPECT_EQ(m[1], "ker2");
    EXPECT_EQ(m[2], "0.3");
    ASSERT_TRUE(std::regex_match(lines[3], m, read_back)) << lines[3];
    EXPECT_EQ(m[1], "fs2");
}

TEST_F(ProgressTest, OneLinePerComponentThroughEveryPhaseEndingWithTheFigures) {
    const ts::RunResult r = update_both();
    ASSERT_EQ(r.status, 0) << r.err;

    const std::regex figures(
        "(ker2|fs2): ([0-9]+\\.[0-9]) MiB, write [0-9]+\\.[0-9] MiB/s, read-back [0-9]+\\.[0-9] "
        "MiB/s");
    const std::vector<std::string> lines = final_drawings(r.err);
    ASSERT_EQ(lines.size(), 2u) << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, figures)) << lines[0];
    EXPECT_EQ(m[1], "ker2");
    EXPECT_EQ(m[2], "0.3");
    ASSERT_TRUE(std::regex_match(lines[1], m, figures)) << lines[1];
    EXPECT_EQ(m[1], "fs2");
    EXPECT_EQ(m[2], "0.6");

    // Each line shows the erase, then the write and the read-back from 0 to 100 percent.
    for (const std::string name : {"ker2", "fs2"}) {
        const std::string line = "\r" + name + ": ";
        size_t erase = r.err.find(line + "erase");
        size_t write0 = r.err.find(line + "write   0%");
        size_t write100 = r.err.find(line + "write 100%");
        size_t read0 = r.err.find(line + "read-back   0%");
        size_t read100 = r.err.find(line + "read-back 100%");
        ASSERT_NE(read100, std::string::npos) << name << r.err;
        EXPECT_LT(erase, write0) << name;
        EXPECT_LT(write0, write100) << name;
        EXPECT_LT(write100, read0) << name;
        EXPECT_LT(read0, read100) << name;
    }
}

// The line is for standard error's terminal: a terminal on standard output alone (the
// output of a script's run shown live, its failures logged) draws nothing on either.
TEST_F(ProgressTest, NothingIsDrawnWhenOnlyStandardOutputIsATerminal) {
    const std::vector<std::string> argv{ts::update_sim_exe(), "-u"};
    const ts::RunResult on_terminal =
        ts::run_with_terminal_stdout(argv, {{"UPDATE_SIM_ROOT", twins_.terminal_root}});
    const ts::RunResult on_file = ts::run(argv, {{"UPDATE_SIM_ROOT", twins_.file_root}});
    EXPECT_EQ(on_terminal.status, 0) << on_terminal.err;
    EXPECT_EQ(on_terminal.out, on_file.out);
    EXPECT_EQ(on_terminal.err, on_file.err);
    EXPECT_EQ(on_terminal.out.find('\r'), std::string::npos);
    EXPECT_EQ(on_terminal.err.find('\r'), std::string::npos);
}

// A message written while a line is shown starts on a line of its own: the line it
// interrupts ends with a newline just before it.
TEST_F(ProgressTest, AMessageDuringTheLineStartsOnItsOwnLine) {
    const struct {
        const char* what;
        int mtd;
        const char* conf;
        const char* message;
        int status;
    } cases[] = {
        {"a bad block the walk skips", kMtdFs2, "bad=2", "Bad block at 40000", 0},
        {"a page write that fails", kMtdKer2, "fail=write@3", "Pwrite file to mtd fail.", 0xa0a},
        {"a page read-back that fails", kMtdFs2, "fail=read@5", "pread mtd", 0x40c},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        both_device_conf(c.mtd, c.conf);
        const ts::RunResult r = update_both();
        EXPECT_EQ(r.status, c.status & 0xff);
        const size_t at = r.err.find(c.message);
        ASSERT_NE(at, std::string::npos) << r.err;
        ASSERT_GT(at, 0u);
        EXPECT_EQ(r.err[at - 1], '\n') << r.err;
        // The interrupted line holds a drawing of the component.
        EXPECT_NE(r.err.rfind('\r', at), std::string::npos);
    }
}

}  // namespace
