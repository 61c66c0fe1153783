#include "support/camera.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "env/env.h"
#include "sim/sim.h"
#include "support/image.h"
#include "support/run.h"

namespace testing_support {

namespace {

void set_conf_key(const std::string& file, const std::string& key, const std::string& value) {
    std::istringstream in(read_file(file));
    std::string text, line;
    bool done = false;
    while (std::getline(in, line)) {
        if (line.rfind(key + "=", 0) == 0) {
            if (!done && !value.empty()) {
                text += key + "=" + value + "\n";
            }
            done = true;
            continue;
        }
        text += line + "\n";
    }
    if (!done && !value.empty()) {
        text += key + "=" + value + "\n";
    }
    write_file(file, text);
}

}  // namespace

std::string make_camera(const CameraOptions& options) {
    std::string root = make_temp_dir() + "/camera";
    if (camera_init(root, options) != 0) {
        throw std::runtime_error("camera-sim init refused the options");
    }
    sim::set_root(root);
    return root;
}

void install_other_slot(const std::string& root) {
    sim::set_root(root);
    const int other =
        read_file(root + "/proc/cmdline").find("ubi.mtd=fs2") != std::string::npos ? 1 : 2;
    const int ker = other == 1 ? kPartKer1 : kPartKer2;
    const int fs = other == 1 ? kPartFs1 : kPartFs2;
    write_device(ker, 0, pattern_bytes(2048, 7));
    std::string records[2];
    EnvAssignment sets[2];
    for (int i = 0; i < 2; ++i) {
        const char* name = kPartitionNames[i == 0 ? ker : fs];
        records[i] = std::string("name:") + name + "\tver:0x2b070040\tsize:2048\tdate:0x07e70101 ";
        sets[i] = {name, records[i].c_str()};
    }
    const bool saved = hs_env_load() == 0 && env::set_many(sets, 2) == 0;
    hs_env_free();
    if (!saved) {
        throw std::runtime_error("cannot record the other slot of " + root);
    }
}

std::vector<std::string> partition_bytes(const std::string& root) {
    std::vector<std::string> bytes;
    for (int mtd = 0; mtd < kPartitionCount; ++mtd) {
        bytes.push_back(read_file(root + "/dev/mtd" + std::to_string(mtd)));
    }
    return bytes;
}

std::string changed_partitions(const std::string& root, const std::vector<std::string>& before) {
    const std::vector<std::string> now = partition_bytes(root);
    std::string changed;
    for (size_t mtd = 0; mtd < now.size(); ++mtd) {
        if (mtd >= before.size() || now[mtd] != before[mtd]) {
            changed += (changed.empty() ? "mtd" : " mtd") + std::to_string(mtd);
        }
    }
    return changed;
}

std::string camera_path(const std::string& path) {
    return sim::root() + (path.empty() || path[0] != '/' ? "/" : "") + path;
}

std::string device_file(int mtd) {
    return camera_path("/dev/mtd" + std::to_string(mtd));
}

std::string read_device(int mtd) {
    return read_file(device_file(mtd));
}

std::string read_device(int mtd, uint64_t offset, size_t length) {
    std::ifstream in(device_file(mtd), std::ios::binary);
    in.seekg(std::streamoff(offset));
    std::string bytes(length, '\0');
    in.read(bytes.data(), std::streamsize(length));
    bytes.resize(size_t(in.gcount()));
    return bytes;
}

void write_device(int mtd, uint64_t offset, const std::string& bytes) {
    std::fstream f(device_file(mtd), std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(std::streamoff(offset));
    f.write(bytes.data(), std::streamsize(bytes.size()));
    if (!f) {
        throw std::runtime_error("cannot write " + device_file(mtd));
    }
}

void set_device_conf(int mtd, const std::string& key, const std::string& value) {
    set_conf_key(device_file(mtd) + ".conf", key, value);
}

void set_camera_conf(const std::string& key, const std::string& value) {
    set_conf_key(camera_path("/sim/camera.conf"), key, value);
}

void write_camera_file(const std::string& path, const std::string& bytes) {
    write_file(camera_path(path), bytes);
}

}  // namespace testing_support
