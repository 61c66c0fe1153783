// `camera-sim boot` and `camera-sim env`: the boot loader's view of a camera.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "sim/camera/camera.h"
#include "sim/camera/env_image.h"

namespace {

const std::string* find_value(const CameraEnvView& view, const std::string& name) {
    for (const auto& e : view.entries) {
        if (e.size() > name.size() && e.compare(0, name.size(), name) == 0 &&
            e[name.size()] == '=') {
            return &e;
        }
    }
    return nullptr;
}

// The slot digit right after the first marker of the variable's value; 0 when missing.
int slot_after(const CameraEnvView& view, const std::string& name, const char* marker) {
    const std::string* entry = find_value(view, name);
    if (entry == nullptr) {
        return 0;
    }
    std::string value = entry->substr(name.size() + 1);
    size_t at = value.find(marker);
    if (at == std::string::npos || at + std::strlen(marker) >= value.size()) {
        return 0;
    }
    char digit = value[at + std::strlen(marker)];
    return digit == '1' || digit == '2' ? digit - '0' : 0;
}

}  // namespace

int camera_boot(const std::string& dir) {
    CameraEnvView view;
    if (camera_env_read(dir, &view) != 0) {
        return 1;
    }
    if (view.chosen == 0) {
        std::fprintf(stderr, "boot: no valid environment\n");
        return 4;
    }
    int kernel = slot_after(view, "bootcmd", "ker");
    int rootfs = slot_after(view, "bootargs", "=fs");
    if (kernel == 0) {
        std::fprintf(stderr, "boot: bootcmd names no kernel slot after \"ker\"\n");
        return 5;
    }
    if (rootfs == 0) {
        std::fprintf(stderr, "boot: bootargs names no root file system slot after \"=fs\"\n");
        return 5;
    }
    std::string path = dir + "/proc/cmdline";
    std::ofstream cmdline(path, std::ios::binary | std::ios::trunc);
    cmdline << find_value(view, "bootargs")->substr(std::strlen("bootargs=")) << "\n";
    cmdline.close();
    if (!cmdline) {
        std::fprintf(stderr, "camera-sim: cannot write %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return 1;
    }
    std::printf("boot: kernel ker%d rootfs fs%d\n", kernel, rootfs);
    if (kernel != rootfs) {
        std::fprintf(stderr, "boot: kernel and root file system of different slots\n");
        return 3;
    }
    return 0;
}

int camera_env(const std::string& dir) {
    CameraEnvView view;
    if (camera_env_read(dir, &view) != 0) {
        return 1;
    }
    for (int c = 0; c < 2; ++c) {
        std::printf("copy%d: crc %s flag %u\n", c + 1, view.crc_good[c] ? "good" : "bad",
                    view.flag[c]);
    }
    for (const auto& e : view.entries) {
        std::printf("%s\n", e.c_str());
    }
    if (view.chosen == 0) {
        std::fprintf(stderr, "camera-sim: neither environment copy is valid\n");
    }
    return 0;
}
