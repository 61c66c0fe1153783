#include "compat_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "env/env.h"
#include "sim/sim.h"
#include "tools/pack.h"

namespace compat_test {

std::string code_with(const std::string& base,
                      const std::vector<std::pair<size_t, char>>& changes) {
    std::string code = base;
    for (const auto& [pos, ch] : changes) {
        code.at(pos) = ch;
    }
    return code;
}

std::string code_with(const std::vector<std::pair<size_t, char>>& changes) {
    return code_with(kStockCode, changes);
}

std::string make_camera(const CameraOptions& options) {
    const std::string root = testing_support::make_temp_dir() + "/camera";
    if (camera_init(root, options) != 0) {
        ADD_FAILURE() << "camera_init failed for " << root;
    }
    return root;
}

std::string in_root(const std::string& root, const std::string& path) {
    return root + path;
}

void write_in_root(const std::string& root, const std::string& path, const std::string& bytes) {
    testing_support::write_file(in_root(root, path), bytes);
}

void set_camera_conf(const std::string& root, const std::string& text) {
    write_in_root(root, "/sim/camera.conf", text);
}

void write_image(const std::string& root, VersionWord fs_version, DateWord fs_date,
                 uint64_t ai_mask) {
    const std::string dir = testing_support::make_temp_dir();
    testing_support::write_file(dir + "/cmd", std::string(3000, 'c'));
    testing_support::write_file(dir + "/fs", std::string(5000, 'f'));
    PackRequest request;
    request.components[kCompCmd] = {dir + "/cmd", 0x2b010001, fs_date};
    request.components[kCompFs] = {dir + "/fs", fs_version, fs_date};
    request.ai_mask = ai_mask;
    request.output = in_root(root, "/dev/shm/updateFM.bin");
    std::filesystem::create_directories(in_root(root, "/dev/shm"));
    if (pack_image(request) != 0) {
        ADD_FAILURE() << "pack_image failed";
    }
}

testing_support::RunResult run_update(const std::string& root,
                                      const std::vector<std::string>& args) {
    return testing_support::update_sim(root, args);
}

ResultLog read_result_log(const std::string& root) {
    const std::string bytes = testing_support::read_file(in_root(root, "/mnt/nand/upfw.log"));
    if (bytes.size() != 512) {
        return {};
    }
    return {std::string(bytes.c_str()), std::string(bytes.c_str() + 256)};
}

void use_camera(const std::string& root) {
    sim::set_root(root);
    hs_env_load();
}

void release_camera() {
    hs_env_free();
}

}  // namespace compat_test
