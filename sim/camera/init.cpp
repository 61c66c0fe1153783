// `camera-sim init`: writes a consistent camera as plain files on the host.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "sim/camera/camera.h"
#include "sim/camera/env_image.h"

namespace fs = std::filesystem;

namespace {

struct Device {
    uint32_t size = 0;
    uint32_t block = kCameraBlockSize;
    bool nor = false;
    std::set<unsigned> bad;
};

// Closes a file written in one go and reports whether every write reached it.
bool finish_file(std::ofstream& out, const std::string& path) {
    out.close();
    if (!out) {
        std::fprintf(stderr, "camera-sim: cannot write %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return false;
    }
    return true;
}

bool write_text(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return finish_file(out, path);
}

// The raw flash of one device: erased, then the installed pattern in its good blocks.
bool write_device(const std::string& path, int index, const Device& dev, uint32_t installed) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<char> block(dev.block);
    uint32_t written = 0;
    for (uint32_t b = 0; b < dev.size / dev.block; ++b) {
        std::fill(block.begin(), block.end(), char(0xFF));
        if (dev.bad.count(b) == 0) {
            for (uint32_t i = 0; i < dev.block && written < installed; ++i, ++written) {
                block[i] = char(camera_pattern_byte(index, written));
            }
        }
        out.write(block.data(), std::streamsize(block.size()));
    }
    return finish_file(out, path);
}

// Built by appending pieces: "literal" + std::string trips a false -Wrestrict of GCC 12.
std::string conf_text(const Device& dev) {
    std::string text = dev.nor ? "type=nor\n" : "type=nand\n";
    auto line = [&text](const char* key, const std::string& value) {
        text.append(key).append("=").append(value).append("\n");
    };
    line("erasesize", std::to_string(dev.block));
    if (!dev.nor) {
        line("writesize", std::to_string(kCameraPageSize));
        line("oobsize", std::to_string(kCameraOobSize));
    }
    if (!dev.bad.empty()) {
        std::string list;
        for (unsigned b : dev.bad) {
            list.append(list.empty() ? "" : ",").append(std::to_string(b));
        }
        line("bad", list);
    }
    return text;
}

std::string record(const char* name, VersionWord version, uint32_t size, DateWord date) {
    char text[128];
    std::snprintf(text, sizeof text, "name:%s\tver:0x%08x\tsize:%u\tdate:0x%08x ", name, version,
                  size, date);
    return text;
}

// An existing, non-empty folder is taken over only when it is a camera made here.
bool prepare_root(const std::string& dir) {
    std::error_code ec;
    if (fs::exists(dir, ec) && !fs::is_empty(dir, ec)) {
        if (!fs::exists(fs::path(dir) / "sim", ec) ||
            !fs::exists(fs::path(dir) / "dev" / "mtd0.conf", ec)) {
            std::fprintf(stderr, "camera-sim: %s exists and is not a simulated camera\n",
                         dir.c_str());
            return false;
        }
        for (const auto& entry : fs::directory_iterator(dir, ec)) {
            fs::remove_all(entry.path(), ec);
        }
    }
    for (const char* sub :
         {"dev/shm", "proc", "mnt/nand", "mnt/nand2", "tmp", "opt/app/libs", "sim"}) {
        fs::create_directories(fs::path(dir) / sub, ec);
        if (ec) {
            std::fprintf(stderr, "camera-sim: cannot create %s/%s: %s\n", dir.c_str(), sub,
                         ec.message().c_str());
            return false;
        }
    }
    return true;
}

bool plan_devices(const CameraOptions& o, Device devices[kPartitionCount]) {
    for (int i = 0; i < kPartitionCount; ++i) {
        devices[i].size = camera_partition_size(i, o.full);
        devices[i].nor = o.env_nor && (i == kPartEnv1 || i == kPartEnv2);
        devices[i].block = devices[i].nor ? kCameraNorBlockSize : kCameraBlockSize;
    }
    for (const auto& [index, blocks] : o.bad) {
        if (index < 0 || index >= kPartitionCount) {
            std::fprintf(stderr, "camera-sim: --bad: there is no mtd%d (mtd0 to mtd%d)\n", index,
                         kPartitionCount - 1);
            return false;
        }
        Device& dev = devices[index];
        if (dev.nor) {
            std::fprintf(stderr,
                         "camera-sim: --bad: mtd%d is NOR flash, which has no bad "
                         "blocks\n",
                         index);
            return false;
        }
        for (unsigned b : blocks) {
            if (b >= dev.size / dev.block) {
                std::fprintf(stderr, "camera-sim: --bad: mtd%d has blocks 0 to %u, not %u\n", index,
                             dev.size / dev.block - 1, b);
                return false;
            }
            dev.bad.insert(b);
        }
    }
    return true;
}

// The installed slot's partitions and the boot loader, with the data init puts there.
bool installed(const CameraOptions& o, int index) {
    return !o.blank && (index == kPartUboot || index == kPartKer1 + (o.slot - 1) ||
                        index == kPartFs1 + (o.slot - 1));
}

CameraEnvEntries stock_entries(const CameraOptions& o) {
    CameraEnvEntries env;
    env.emplace_back("bootargs", camera_bootargs(o.slot));
    env.emplace_back("bootcmd", camera_bootcmd(o.slot));
    env.emplace_back("uboot", record("uboot", kCameraUbootVersion,
                                     camera_installed_size(kPartUboot, o.full), kCameraUbootDate));
    for (int index : {kPartKer1 + (o.slot - 1), kPartFs1 + (o.slot - 1)}) {
        env.emplace_back(kPartitionNames[index],
                         record(kPartitionNames[index], kCameraFirmwareVersion,
                                camera_installed_size(index, o.full), kCameraFirmwareDate));
    }
    if (!o.no_chipinfo) {
        env.emplace_back("chipinfo", kCameraChipinfo);
    }
    // As the boot loader's setenv does: a variable set again moves to the end.
    for (const auto& [name, value] : o.set) {
        std::erase_if(env, [&key = name](const auto& e) { return e.first == key; });
        env.emplace_back(name, value);
    }
    return env;
}

std::string proc_mtd(const Device devices[kPartitionCount]) {
    std::string text = "dev:    size   erasesize  name\n";
    for (int i = 0; i < kPartitionCount; ++i) {
        char line[96];
        std::snprintf(line, sizeof line, "mtd%d: %08x %08x \"%s\"\n", i, devices[i].size,
                      devices[i].block, kPartitionNames[i]);
        text += line;
    }
    return text;
}

}  // namespace

int camera_init(const std::string& dir, const CameraOptions& o) {
    if (o.slot != 1 && o.slot != 2) {
        std::fprintf(stderr, "camera-sim: the slot is 1 or 2, not %d\n", o.slot);
        return 1;
    }
    if (o.blank && !o.set.empty()) {
        std::fprintf(stderr, "camera-sim: --set needs an environment, which --blank leaves out\n");
        return 1;
    }
    Device devices[kPartitionCount];
    if (!plan_devices(o, devices)) {
        return 1;
    }
    for (int i = 0; i < kPartitionCount; ++i) {
        uint32_t good = uint32_t(devices[i].size / devices[i].block - devices[i].bad.size());
        if (installed(o, i) &&
            uint64_t(good) * devices[i].block < camera_installed_size(i, o.full)) {
            std::fprintf(stderr,
                         "camera-sim: --bad: the data installed in mtd%d (%s) do not fit "
                         "its good blocks\n",
                         i, kPartitionNames[i]);
            return 1;
        }
    }
    // Every refusal comes before the old camera in dir is removed.
    CameraEnvEntries env = stock_entries(o);
    if (!o.blank && !camera_env_fits(env)) {
        return 1;
    }
    std::string bootargs = camera_bootargs(o.slot);
    for (const auto& [name, value] : env) {
        if (name == "bootargs") {
            bootargs = value;
        }
    }
    if (!prepare_root(dir)) {
        return 1;
    }

    for (int i = 0; i < kPartitionCount; ++i) {
        std::string path = dir + "/dev/mtd" + std::to_string(i);
        uint32_t size = installed(o, i) ? camera_installed_size(i, o.full) : 0;
        if (!write_device(path, i, devices[i], size) ||
            !write_text(path + ".conf", conf_text(devices[i]))) {
            return 1;
        }
    }
    if (!o.blank && camera_env_write(dir, env, o.env_nor, devices[kPartEnv1].bad.count(0) != 0,
                                     devices[kPartEnv2].bad.count(0) != 0) != 0) {
        return 1;
    }
    std::string conf =
        "mdio=ok\nphy_id=" + (o.phy.empty() ? std::string(kCameraPhyId) : o.phy) + "\n";
    // An environment with bootlimit is that of a boot loader built with boot counting.
    for (const auto& [name, value] : o.set) {
        if (name == "bootlimit") {
            conf += "bootcount=yes\n";
            break;
        }
    }
    if (!write_text(dir + "/proc/mtd", proc_mtd(devices)) ||
        !write_text(dir + "/proc/cmdline", bootargs + "\n") ||
        !write_text(dir + "/sim/camera.conf", conf) ||
        (!o.eeprom.empty() && !write_text(dir + "/sim/eeprom.bin", o.eeprom)) ||
        (!o.sensor.empty() && !write_text(dir + "/tmp/sensor_type", o.sensor + "\n"))) {
        return 1;
    }
    return 0;
}
