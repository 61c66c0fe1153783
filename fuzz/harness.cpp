#include "harness.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "sim/camera/camera.h"
#include "sim/sim.h"

namespace fuzz {

const std::string& camera_root() {
    static const std::string root = [] {
        char templ[] = "/tmp/update-fuzz-XXXXXX";
        if (mkdtemp(templ) == nullptr) {
            std::abort();
        }
        std::string dir = std::string(templ) + "/camera";
        if (camera_init(dir, CameraOptions{}) != 0) {
            std::abort();
        }
        sim::set_root(dir);
        return dir;
    }();
    return root;
}

std::string host_path(const char* device_path) {
    camera_root();
    return sim::resolve(device_path);
}

void put_file(const char* device_path, const uint8_t* data, size_t size) {
    std::ofstream out(host_path(device_path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

void put_flash(const char* device_path, const uint8_t* data, size_t size, size_t offset) {
    int fd = ::open(host_path(device_path).c_str(), O_WRONLY);
    if (fd < 0) {
        std::abort();
    }
    if (::pwrite(fd, data, size, off_t(offset)) != ssize_t(size)) {
        std::abort();
    }
    ::close(fd);
}

void reset_journal() {
    std::ofstream(host_path("/sim/events"), std::ios::trunc);
}

}  // namespace fuzz
