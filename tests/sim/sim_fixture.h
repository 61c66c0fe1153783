// A fresh simulated root per test, with helpers to lay out devices and files in it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "sim/sim.h"
#include "support/run.h"

class SimTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = testing_support::make_temp_dir();
        sim::set_root(root_);
    }

    // Host path of a path inside the root ("/dev/mtd1" -> ROOT/dev/mtd1).
    std::string host(const std::string& path) const { return root_ + path; }

    void put(const std::string& path, const std::string& bytes) const {
        testing_support::write_file(host(path), bytes);
    }
    std::string get(const std::string& path) const {
        return testing_support::read_file(host(path));
    }

    // ROOT/dev/mtdN of `size` bytes of `fill`, described by conf.
    void make_mtd(int n, size_t size, const std::string& conf, char fill = '\xff') const {
        const std::string dev = "/dev/mtd" + std::to_string(n);
        put(dev, std::string(size, fill));
        put(dev + ".conf", conf);
    }

    std::string root_;
};
