#include "common/crc32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(Crc32, CheckValue) {
    const char* s = "123456789";
    EXPECT_EQ(crc32_update(0, s, 9), 0xCBF43926u);
    EXPECT_EQ(crc32_bytewise(0, s, 9), 0xCBF43926u);
    EXPECT_EQ(crc32_update(0, s, 0), 0u);
}

TEST(Crc32, ChainedOverSplitBuffersMatchesWholeAndBytewise) {
    std::vector<uint8_t> data(4099);
    uint32_t x = 12345;
    for (auto& b : data) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 16);
    }
    uint32_t whole = crc32_bytewise(0, data.data(), data.size());
    EXPECT_EQ(crc32_update(0, data.data(), data.size()), whole);
    for (size_t split :
         {size_t(0), size_t(1), size_t(7), size_t(8), size_t(9), size_t(1024), size_t(4098)}) {
        uint32_t c = crc32_update(0, data.data(), split);
        c = crc32_update(c, data.data() + split, data.size() - split);
        EXPECT_EQ(c, whole) << "split at " << split;
    }
    // Every length across the lane blocks (40 bytes) and the word steps (8 bytes) and
    // their tails.
    for (size_t n = 0; n <= 200; ++n) {
        EXPECT_EQ(crc32_update(0, data.data(), n), crc32_bytewise(0, data.data(), n)) << n;
    }
    // Unaligned starts take the same route as aligned ones.
    for (size_t start = 1; start < 8; ++start) {
        EXPECT_EQ(crc32_update(0, data.data() + start, 100),
                  crc32_bytewise(0, data.data() + start, 100));
    }
}

}  // namespace
