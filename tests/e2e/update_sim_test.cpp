// update-sim's own entry: the camera folder it needs, the help that needs none, and the
// hint for an image path that names a file outside the camera.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sim/camera/camera.h"
#include "support/run.h"

namespace ts = testing_support;

namespace {

using ts::update_sim;

std::string no_camera(const std::string& dir) {
    return "update-sim: no simulated camera at " + dir + " (create one with: camera-sim init " +
           dir + ")\n";
}
}  // namespace

TEST(UpdateSim, FoldersWithoutACameraAreRefusedAlike) {
    SKIP_UNLESS_SPAWN();
    const std::string parent = ts::make_temp_dir();
    std::filesystem::create_directories(parent + "/empty");
    std::filesystem::create_directories(parent + "/other/dev");
    ts::write_file(parent + "/other/dev/mtd1", "not a camera");
    for (const char* name : {"missing", "empty", "other"}) {
        SCOPED_TRACE(name);
        const std::string dir = parent + "/" + name;
        ts::RunResult r = update_sim(dir, {"-v"});
        EXPECT_EQ(r.status, 125);
        EXPECT_EQ(r.err, no_camera(dir));
        EXPECT_EQ(r.out, "");
        // Nothing is written into a folder that is not a camera.
        EXPECT_FALSE(ts::file_exists(dir + "/sim"));
    }
    // Either of the camera's two marks makes a camera.
    for (const char* mark : {"/dev/mtd0", "/proc/mtd"}) {
        SCOPED_TRACE(mark);
        const std::string dir = ts::make_temp_dir() + "/cam";
        ts::write_file(dir + mark, "");
        EXPECT_NE(update_sim(dir, {}).status, 125);
    }
}

TEST(UpdateSim, HelpNeedsNoCamera) {
    SKIP_UNLESS_SPAWN();
    const std::string help =
        "Tarvex update version: 0.1.0.1\n" + ts::read_file(TEST_DATA_DIR "/help.txt");
    const std::string missing = ts::make_temp_dir() + "/missing";
    const std::string camera = ts::make_temp_dir() + "/cam";
    ASSERT_EQ(camera_init(camera, CameraOptions{}), 0);
    for (const std::string& dir : {missing, camera}) {
        for (const char* option : {"--help", "-h"}) {
            SCOPED_TRACE(dir + " " + option);
            ts::RunResult r = update_sim(dir, {option});
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, help + ts::update_sim_help(dir));
            EXPECT_EQ(r.err, "");
        }
    }
    EXPECT_FALSE(ts::file_exists(missing));
    // Without UPDATE_SIM_ROOT the help names the default folder.
    ts::RunResult plain = update_sim("", {"--help"}, {}, ts::make_temp_dir());
    EXPECT_EQ(plain.out, help + ts::update_sim_help("camera"));
    // Only alone: with other options the camera's tool scans them, -h being unknown there.
    ts::RunResult r = update_sim(missing, {"--help", "-v"});
    EXPECT_EQ(r.status, 125);
    r = update_sim(camera, {"-h", "-v"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "update: invalid option -- 'h'\nError: Unknow option\n");
}

TEST(UpdateSim, AnAbsoluteImagePathOutsideTheCameraIsExplained) {
    SKIP_UNLESS_SPAWN();
    const std::string work = ts::make_temp_dir();
    const std::string camera = work + "/cam";
    ASSERT_EQ(camera_init(camera, CameraOptions{}), 0);
    const std::string host_image = work + "/image.bin";
    ts::write_file(host_image, std::string(100, 'x'));
    const std::string tool_err = "open output imager: No such file or directory\nList upfw " +
                                 host_image + " infomation failed!\n";

    // The tool's lines stay as they are; the hint follows them.
    ts::RunResult r = update_sim(camera, {"-l", host_image});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "List upfw " + host_image + " infomation.\n");
    EXPECT_EQ(r.err, tool_err + "update-sim: " + host_image +
                         " is looked up inside the camera, as " + camera + host_image +
                         ", which does not exist; name a file of this computer by a relative "
                         "path\n");

    // No hint for a path this computer lacks too, nor for a relative path.
    const std::string nowhere = work + "/nowhere.bin";
    r = update_sim(camera, {"-l", nowhere});
    EXPECT_EQ(r.err, "open output imager: No such file or directory\nList upfw " + nowhere +
                         " infomation failed!\n");
    r = update_sim(camera, {"-l", "./image.bin"}, {}, work);
    EXPECT_EQ(r.err.find("update-sim:"), std::string::npos) << r.err;
}
