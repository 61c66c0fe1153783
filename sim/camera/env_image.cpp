// A minimal writer and reader of the environment copies, on the host's flash files.
#include "sim/camera/env_image.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "common/crc32.h"
#include "env/env.h"
#include "image/image_format.h"

namespace {

std::string device(const std::string& root, int copy) {
    return root + "/dev/mtd" + std::to_string(copy);
}

// The type of a device from its .conf: true for NOR.
bool device_is_nor(const std::string& root, int copy) {
    std::ifstream conf(device(root, copy) + ".conf");
    std::string line;
    while (std::getline(conf, line)) {
        if (line == "type=nor" || line == "type=3") {
            return true;
        }
    }
    return false;
}

bool write_copy(const std::string& path, const std::vector<uint8_t>& copy) {
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.write(reinterpret_cast<const char*>(copy.data()), std::streamsize(copy.size()));
    return bool(f);
}

// The boot loader's choice between two good copies: NOR by the active flag, NAND by the
// higher counter, where 0 follows 255.
int choose(bool nor, unsigned a, unsigned b) {
    if (nor) {
        if (a == 1 && b == 0)
            return 1;
        if (a == 0 && b == 1)
            return 2;
        if (a == b || a == 0xFF)
            return 1;
        return b == 0xFF ? 2 : 1;
    }
    if (a == 255 && b == 0)
        return 2;
    if (a == 0 && b == 255)
        return 1;
    return b > a ? 2 : 1;
}

}  // namespace

int camera_env_write(const std::string& root, const CameraEnvEntries& entries, bool nor,
                     bool env1_bad, bool env2_bad) {
    std::vector<uint8_t> copy(kEnvCopySize, 0);
    size_t at = kEnvDataOffset;
    for (const auto& [name, value] : entries) {
        std::string entry = name + "=" + value;
        // The entry, its NUL and the end marker's NUL.
        if (at + entry.size() + 2 > kEnvCopySize) {
            std::fprintf(stderr, "camera-sim: the environment does not fit its %u bytes (at %s)\n",
                         kEnvDataCapacity, name.c_str());
            return 1;
        }
        std::memcpy(copy.data() + at, entry.data(), entry.size());
        at += entry.size() + 1;
    }
    put_le32(copy.data(), crc32_update(0, copy.data() + kEnvDataOffset, kEnvDataCapacity));
    const bool bad[2] = {env1_bad, env2_bad};
    for (int c = 1; c <= 2; ++c) {
        // A copy never goes into a bad block: that copy stays erased, and so invalid.
        if (bad[c - 1]) {
            continue;
        }
        copy[4] = uint8_t(nor ? c - 1 : c);
        if (!write_copy(device(root, c), copy)) {
            std::fprintf(stderr, "camera-sim: cannot write %s: %s\n", device(root, c).c_str(),
                         std::strerror(errno));
            return 1;
        }
    }
    return 0;
}

int camera_env_read(const std::string& root, CameraEnvView* view) {
    std::vector<uint8_t> copies[2];
    for (int c = 0; c < 2; ++c) {
        std::ifstream in(device(root, c + 1), std::ios::binary);
        copies[c].resize(kEnvCopySize);
        in.read(reinterpret_cast<char*>(copies[c].data()), kEnvCopySize);
        if (in.gcount() != std::streamsize(kEnvCopySize)) {
            std::fprintf(stderr, "camera-sim: cannot read the environment copy on %s\n",
                         device(root, c + 1).c_str());
            return 1;
        }
        const uint8_t* p = copies[c].data();
        view->crc_good[c] = get_le32(p) == crc32_update(0, p + kEnvDataOffset, kEnvDataCapacity);
        view->flag[c] = p[4];
    }
    if (view->crc_good[0] && view->crc_good[1]) {
        view->chosen =
            choose(device_is_nor(root, 1) && device_is_nor(root, 2), view->flag[0], view->flag[1]);
    } else {
        view->chosen = view->crc_good[0] ? 1 : view->crc_good[1] ? 2 : 0;
    }
    view->entries.clear();
    if (view->chosen == 0) {
        return 0;
    }
    const auto& copy = copies[view->chosen - 1];
    size_t at = kEnvDataOffset;
    // Entries up to the empty one; an unterminated last entry is not shown.
    while (at < kEnvCopySize && copy[at] != 0) {
        size_t end = at;
        while (end < kEnvCopySize && copy[end] != 0) {
            ++end;
        }
        if (end == kEnvCopySize) {
            break;
        }
        view->entries.emplace_back(reinterpret_cast<const char*>(copy.data() + at), end - at);
        at = end + 1;
    }
    return 0;
}
