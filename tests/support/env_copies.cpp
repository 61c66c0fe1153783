/*
 * Decodes one environment copy from the first 0x40000 bytes of a device file: a little-endian CRC
 * in bytes 0 to 3, the flag in byte 4, then the data the CRC covers. A file too short for a copy
 * gives an empty one with crc_good false. env_value then searches the entries found.
 */
#include "support/env_copies.h"

#include <cstring>

#include "common/crc32.h"
#include "support/run.h"

namespace testing_support {

namespace {
constexpr size_t kCopySize = 0x40000;
constexpr size_t kDataOffset = 5;
}  // namespace

EnvCopy read_env_copy(const std::string& device_file) {
    EnvCopy copy;
    std::string raw = read_file(device_file);
    if (raw.size() < kCopySize) {
        return copy;
    }
    raw.resize(kCopySize);
    const auto* bytes = reinterpret_cast<const uint8_t*>(raw.data());
    uint32_t stored = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                      uint32_t(bytes[3]) << 24;
    copy.data = raw.substr(kDataOffset);
    copy.crc_good = crc32_update(0, copy.data.data(), copy.data.size()) == stored;
    copy.flag = bytes[4];
    size_t at = 0;
    // Each entry ends with a zero byte, and an empty entry ends the list: "a=1", 0, "b=2", 0, 0
    // gives two. Entries are split even when the CRC is wrong.
    while (at < copy.data.size() && copy.data[at] != '\0') {
        size_t end = copy.data.find('\0', at);
        if (end == std::string::npos) {
            break;
        }
        copy.entries.push_back(copy.data.substr(at, end - at));
        at = end + 1;
    }
    return copy;
}

std::string env_value(const EnvCopy& copy, const std::string& name, bool* found) {
    for (const auto& entry : copy.entries) {
        if (entry.compare(0, name.size() + 1, name + "=") == 0) {
            if (found != nullptr) {
                *found = true;
            }
            return entry.substr(name.size() + 1);
        }
    }
    if (found != nullptr) {
        *found = false;
    }
    return "";
}

}  // namespace testing_support
