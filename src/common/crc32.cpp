#include "common/crc32.h"

#include <array>
#include <cstring>

namespace {

constexpr uint32_t kPoly = 0xEDB88320u;

// Interleaved lanes: the data is read as 8-byte words dealt round-robin to kLanes
// independent CRC registers, so that the table lookups of different lanes do not wait
// for each other. Five lanes of 8 bytes keep a 32-bit ARM core and a workstation busy.
constexpr size_t kLanes = 5;  // the loop below is written out for five
constexpr size_t kWord = 8;
constexpr size_t kBlock = kLanes * kWord;

// zero_tables[m][b]: the register after byte b followed by m zero bytes, for m up to the
// distance between two words of the same lane.
constexpr size_t kMaxZeros = kBlock;
using Tables = std::array<std::array<uint32_t, 256>, kMaxZeros>;

constexpr Tables make_tables() {
    Tables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1u) ? (c >> 1) ^ kPoly : c >> 1;
        }
        t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i) {
        for (size_t m = 1; m < kMaxZeros; ++m) {
            t[m][i] = (t[m - 1][i] >> 8) ^ t[0][t[m - 1][i] & 0xFFu];
        }
    }
    return t;
}

constexpr Tables kTables = make_tables();

// Eight bytes, least significant first, whatever the host's byte order.
inline uint64_t load_word(const uint8_t* p) {
    uint64_t w = 0;
    for (size_t i = 0; i < kWord; ++i) {
        w |= uint64_t(p[i]) << (8 * i);
    }
    return w;
}

// The register after the eight bytes of w followed by `zeros` zero bytes.
inline uint32_t advance_word(uint64_t w, size_t zeros) {
    uint32_t c = 0;
    for (size_t i = 0; i < kWord; ++i) {
        c ^= kTables[zeros + kWord - 1 - i][(w >> (8 * i)) & 0xFFu];
    }
    return c;
}

inline uint32_t bytewise(uint32_t c, const uint8_t* p, size_t len) {
    while (len-- > 0) {
        c = kTables[0][(c ^ *p++) & 0xFFu] ^ (c >> 8);
    }
    return c;
}

}  // namespace

uint32_t crc32_bytewise(uint32_t crc, const void* data, size_t len) {
    return ~bytewise(~crc, static_cast<const uint8_t*>(data), len);
}

uint32_t crc32_update(uint32_t crc, const void* data, size_t len) {
    const auto* p = static_cast<const uint8_t*>(data);
    uint32_t c = ~crc;
    size_t blocks = len / kBlock;
    if (blocks >= 2) {
        // lane[j] is lane j's share of the register, positioned at the start of its next
        // word; the CRC is linear, so the shares add up (XOR) to the whole.
        uint32_t l0 = c, l1 = 0, l2 = 0, l3 = 0, l4 = 0;
        for (size_t b = 0; b + 1 < blocks; ++b, p += kBlock) {
            // Written out lane by lane: independent chains the processor can overlap.
            l0 = advance_word(load_word(p) ^ l0, kBlock - kWord);
            l1 = advance_word(load_word(p + 8) ^ l1, kBlock - kWord);
            l2 = advance_word(load_word(p + 16) ^ l2, kBlock - kWord);
            l3 = advance_word(load_word(p + 24) ^ l3, kBlock - kWord);
            l4 = advance_word(load_word(p + 32) ^ l4, kBlock - kWord);
        }
        const uint32_t lane[kLanes] = {l0, l1, l2, l3, l4};
        // The last block joins the lanes word by word into one register again.
        c = 0;
        for (size_t j = 0; j < kLanes; ++j) {
            c = advance_word(load_word(p + kWord * j) ^ lane[j] ^ c, 0);
        }
        p += kBlock;
        len -= blocks * kBlock;
    }
    while (len >= kWord) {
        c = advance_word(load_word(p) ^ c, 0);
        p += kWord;
        len -= kWord;
    }
    return ~bytewise(c, p, len);
}
