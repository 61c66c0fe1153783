// Reading the environment copies straight from a simulated camera's flash files, to check
// what a save left on flash independently of the store's own reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

struct EnvCopy {
    bool crc_good = false;
    uint8_t flag = 0;
    std::string data;                  // the whole data area (262139 bytes)
    std::vector<std::string> entries;  // "name=value", in stored order, up to the end marker
};

// The copy at the start of a device file (ROOT/dev/mtd1 or mtd2, no bad first block).
EnvCopy read_env_copy(const std::string& device_file);

// The value of name in the copy's entries, or nullptr-like: found is false.
std::string env_value(const EnvCopy& copy, const std::string& name, bool* found = nullptr);

}  // namespace testing_support
