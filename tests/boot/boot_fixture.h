// A simulated camera in a temp folder with its environment loaded, for in-process tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "env/env.h"
#include "sim/camera/camera.h"
#include "sim/sim.h"
#include "support/env_copies.h"
#include "support/run.h"

class BootCamera : public ::testing::Test {
  protected:
    std::string root;

    // Creates the camera, selects it and loads its environment.
    void make(const CameraOptions& options = {}) {
        root = testing_support::make_temp_dir() + "/camera";
        ASSERT_EQ(camera_init(root, options), 0);
        sim::set_root(root);
        ASSERT_EQ(hs_env_load(), 0);
    }
    // A load from flash, as the next run of the tool would do it.
    void reload() {
        hs_env_free();
        ASSERT_EQ(hs_env_load(), 0);
    }
    std::string path(const std::string& rel) const { return root + "/" + rel; }
    std::string flash(int mtd) const {
        return testing_support::read_file(path("dev/mtd" + std::to_string(mtd)));
    }
    testing_support::EnvCopy copy(int mtd) const {
        return testing_support::read_env_copy(path("dev/mtd" + std::to_string(mtd)));
    }
    void TearDown() override { hs_env_free(); }
};

inline std::string value_or_none(const char* v) {
    return v == nullptr ? "<none>" : v;
}
