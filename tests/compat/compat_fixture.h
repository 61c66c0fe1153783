// Simulated cameras and images for the gate's tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/types.h"
#include "sim/camera/camera.h"
#include "support/run.h"

namespace compat_test {

// The stock product code: it meets no variant rule and selects no AI bit.
inline const std::string kStockCode = "QZ700K1200PB000R0000T00000000000";
// Version and date that a stock camera accepts.
constexpr VersionWord kGoodVersion = 0x2b070051;
constexpr DateWord kGoodDate = make_date(2024, 1, 15);

// The stock code with the given characters replaced.
std::string code_with(const std::vector<std::pair<size_t, char>>& changes);
std::string code_with(const std::string& base, const std::vector<std::pair<size_t, char>>& changes);

// A fresh camera made by camera-sim's init; returns its root.
std::string make_camera(const CameraOptions& options = {});
// Host path of a path as the tool sees it in camera root.
std::string in_root(const std::string& root, const std::string& path);
void write_in_root(const std::string& root, const std::string& path, const std::string& bytes);
// Replaces ROOT/sim/camera.conf.
void set_camera_conf(const std::string& root, const std::string& text);

// Writes an image with cmd and fs components to ROOT/dev/shm/updateFM.bin.
void write_image(const std::string& root, VersionWord fs_version, DateWord fs_date,
                 uint64_t ai_mask = 0);

// Runs update-sim on the camera.
testing_support::RunResult run_update(const std::string& root,
                                      const std::vector<std::string>& args);

// The two fields of ROOT/mnt/nand/upfw.log; code empty when there is no log.
struct ResultLog {
    std::string code;
    std::string text;
};
ResultLog read_result_log(const std::string& root);

// Points the simulator at root and loads its environment into this process.
void use_camera(const std::string& root);
// Releases the environment loaded by use_camera.
void release_camera();

}  // namespace compat_test
