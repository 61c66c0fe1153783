#include "support/image_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "support/run.h"
#include "tools/pack.h"

namespace testing_support {

std::string build_image(const std::string& dir, const std::vector<TestComponent>& components,
                        uint64_t ai_mask) {
    PackRequest request;
    request.ai_mask = ai_mask;
    request.output = dir + "/packed.bin";
    for (const TestComponent& c : components) {
        PackComponent& p = request.components[c.index];
        p.version = c.version;
        p.date = c.date;
        if (!c.bytes.empty()) {
            p.file = dir + "/component" + std::to_string(c.index) + ".bin";
            write_file(p.file, c.bytes);
        }
    }
    EXPECT_EQ(pack_image(request), 0);
    return read_file(request.output);
}

uint32_t le32_at(const std::string& image, size_t offset) {
    const auto* p = reinterpret_cast<const unsigned char*>(image.data() + offset);
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void set_le32_at(std::string& image, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        image[offset + size_t(i)] = char((value >> (8 * i)) & 0xFF);
    }
}

void set_entry_name(std::string& image, int index, const std::string& name) {
    size_t at = entry_at(index, kEntryName);
    std::memset(&image[at], 0, 52);
    std::memcpy(&image[at], name.data(), std::min<size_t>(name.size(), 52));
}

std::string pattern_bytes(size_t size, unsigned seed) {
    std::string out(size, '\0');
    uint32_t x = 0x9E3779B9u * (seed + 1);
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = char(x >> 24);
    }
    return out;
}

}  // namespace testing_support
