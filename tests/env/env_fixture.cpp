#include "env_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "common/crc32.h"
#include "sim/sim.h"
#include "support/run.h"

namespace env_test {

namespace {

void put_crc(std::string& copy, uint32_t crc) {
    for (int i = 0; i < 4; ++i) {
        copy[size_t(i)] = char(crc >> (8 * i));
    }
}

uint32_t data_crc(const std::string& copy) {
    return crc32_update(0, copy.data() + 5, kCopy - 5);
}

}  // namespace

std::string seal(std::string copy) {
    put_crc(copy, data_crc(copy));
    return copy;
}

std::string make_copy(const std::vector<std::string>& entries, uint8_t flag, bool good, char fill) {
    std::string copy(kCopy, fill);
    copy[4] = char(flag);
    size_t pos = 5;
    for (const std::string& e : entries) {
        copy.replace(pos, e.size() + 1, e + '\0');
        pos += e.size() + 1;
    }
    if (pos < kCopy) {
        copy[pos] = '\0';
    }
    if (pos == 5) {
        copy[pos + 1] = '\0';
    }
    const uint32_t crc = data_crc(copy);
    put_crc(copy, good ? crc : ~crc);
    return copy;
}

std::string make_device(const std::string& copy, size_t size) {
    std::string dev(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        dev[i] = char((i * 7 + 3) & 0xFF);
    }
    dev.replace(0, copy.size(), copy);
    return dev;
}

Camera::Camera(const Device& mtd1, const Device& mtd2) : root_(testing_support::make_temp_dir()) {
    write_device(1, mtd1);
    write_device(2, mtd2);
    select();
}

void Camera::write_device(int n, const Device& dev) const {
    const std::string base = root_ + "/dev/mtd" + std::to_string(n);
    if (!dev.present) {
        testing_support::write_file(root_ + "/dev/.keep", "");
        return;
    }
    testing_support::write_file(base, dev.bytes);
    testing_support::write_file(base + ".conf", "type=" + dev.type + "\n" + dev.extra_conf + "\n");
}

std::string Camera::device(int n) const {
    return testing_support::read_file(root_ + "/dev/mtd" + std::to_string(n));
}

void Camera::select() const {
    sim::set_root(root_);
}

std::vector<std::string> entries_of(const std::string& copy) {
    std::vector<std::string> out;
    size_t pos = 5;
    while (pos < kCopy && copy[pos] != '\0') {
        const size_t nul = copy.find('\0', pos);
        if (nul == std::string::npos || nul >= kCopy) {
            break;
        }
        out.push_back(copy.substr(pos, nul - pos));
        pos = nul + 1;
    }
    return out;
}

uint8_t flag_of(const std::string& copy) {
    return uint8_t(copy[4]);
}

bool crc_good(const std::string& copy) {
    const uint32_t stored = uint32_t(uint8_t(copy[0])) | uint32_t(uint8_t(copy[1])) << 8 |
                            uint32_t(uint8_t(copy[2])) << 16 | uint32_t(uint8_t(copy[3])) << 24;
    return stored == data_crc(copy);
}

std::string stderr_of(const std::function<void()>& fn) {
    testing::internal::CaptureStderr();
    fn();
    return testing::internal::GetCapturedStderr();
}

std::string stdout_of(const std::function<void()>& fn) {
    fflush(stdout);
    testing::internal::CaptureStdout();
    fn();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

}  // namespace env_test
