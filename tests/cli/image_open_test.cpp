// The image is opened once per run, whatever image steps the command line asks for.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "sim/camera/camera.h"
#include "sim/sim.h"
#include "support/image.h"
#include "support/run.h"

namespace ts = testing_support;

namespace {

constexpr const char* kImage = "/dev/shm/updateFM.bin";
constexpr VersionWord kNewVersion = 0x2b070051;
constexpr DateWord kNewDate = (2024u << 16) | (2u << 8) | 1u;

// Where the child run leaves its count once update_main has returned.
std::string g_count_file;

void record_opens() {
    if (FILE* f = std::fopen(g_count_file.c_str(), "w")) {
        std::fprintf(f, "%llu", static_cast<unsigned long long>(sim::opens(kImage)));
        std::fclose(f);
    }
}

TEST(ImageOpen, OnceForEveryImageStepOfARun) {
    const std::string root = ts::make_temp_dir() + "/camera";
    g_count_file = ts::make_temp_dir() + "/opens";
    struct Case {
        std::vector<std::string> args;
        int status;
        unsigned opens;
    };
    const Case cases[] = {
        {{"-u"}, 0, 1}, {{"-a"}, 0, 1}, {{"-l"}, 0, 1}, {{"-l", "-a", "-u"}, 0, 1}, {{"-v"}, 0, 0},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args) {
            line += a + " ";
        }
        SCOPED_TRACE(line);
        ASSERT_EQ(camera_init(root, CameraOptions{}), 0);
        std::string img = ts::build_image(
            ts::make_temp_dir(), {{kCompCmd, ts::pattern_bytes(3000, 1), kNewVersion, kNewDate},
                                  {kCompKer, ts::pattern_bytes(100000, 2), kNewVersion, kNewDate},
                                  {kCompFs, ts::pattern_bytes(200000, 3), kNewVersion, kNewDate},
                                  {kCompTool, ts::pattern_bytes(2048, 4), kNewVersion, kNewDate}});
        ts::write_file(root + kImage, img);
        std::remove(g_count_file.c_str());
        sim::set_root(root);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int status = sim::run_in_child([&] {
            std::vector<std::string> args = c.args;
            args.insert(args.begin(), "update");
            std::vector<char*> argv;
            for (std::string& a : args) {
                argv.push_back(a.data());
            }
            argv.push_back(nullptr);
            const int code = update_main(int(args.size()), argv.data());
            record_opens();
            return code;
        });
        const std::string err = testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(WIFEXITED(status)) << err;
        EXPECT_EQ(WEXITSTATUS(status), c.status) << err;
        EXPECT_EQ(ts::read_file(g_count_file), std::to_string(c.opens));
    }
}

}  // namespace
