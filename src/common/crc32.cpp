#include "common/crc32.h"

#include <array>
#include <cstring>
#include <utility>

namespace {

constexpr uint32_t kPoly = 0xEDB88320u;

// zero_tables[m][b]: the register after byte b followed by m zero bytes. A word of w
// bytes is folded into the register in one step by looking each of its bytes up in the
// table of the bytes that follow it.
template <size_t Count>
using Tables = std::array<std::array<uint32_t, 256>, Count>;

template <size_t Count>
constexpr Tables<Count> make_tables() {
    Tables<Count> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1u) ? (c >> 1) ^ kPoly : c >> 1;
        }
        t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i) {
        for (size_t m = 1; m < Count; ++m) {
            t[m][i] = (t[m - 1][i] >> 8) ^ t[0][t[m - 1][i] & 0xFFu];
        }
    }
    return t;
}

// A word of the data, its first byte least significant: one load on a little-endian core.
template <typename Word>
inline Word load_le(const uint8_t* p) {
    Word w;
    memcpy(&w, p, sizeof w);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    if constexpr (sizeof w == 8) {
        w = __builtin_bswap64(w);
    } else {
        w = __builtin_bswap32(w);
    }
#endif
    return w;
}

// The inner loop is chosen by the width of the processor's registers: 64-bit shifts are
// single instructions on a 64-bit core, but on a 32-bit one (the camera's) they compile
// into sequences and helper calls, so there the data is read as 32-bit words.
#if UINTPTR_MAX > 0xFFFFFFFFu

// Interleaved lanes: the data is read as 8-byte words dealt round-robin to kLanes
// independent CRC registers, so that the table lookups of different lanes do not wait
// for each other.
constexpr size_t kLanes = 5;  // the loop below is written out for five
constexpr size_t kWord = 8;
constexpr size_t kBlock = kLanes * kWord;
// Up to the distance between two words of the same lane.
constexpr Tables<kBlock> kTables = make_tables<kBlock>();

inline uint64_t load_word(const uint8_t* p) {
    return load_le<uint64_t>(p);
}

// The register after the eight bytes of w followed by `zeros` zero bytes.
inline uint32_t advance_word(uint64_t w, size_t zeros) {
    uint32_t c = 0;
    for (size_t i = 0; i < kWord; ++i) {
        c ^= kTables[zeros + kWord - 1 - i][(w >> (8 * i)) & 0xFFu];
    }
    return c;
}

// The register c after the whole 8-byte words at the start of p: the tail of len below
// 8 bytes is left for the byte loop. Moves p and len past what it took.
uint32_t words(uint32_t c, const uint8_t*& p, size_t& len) {
    size_t blocks = len / kBlock;
    if (blocks >= 2) {
        // lane[j] is lane j's share of the register, positioned at the start of its next
        // word; the CRC is linear, so the shares add up (XOR) to the whole.
        uint32_t l0 = c, l1 = 0, l2 = 0, l3 = 0, l4 = 0;
        for (size_t b = 0; b + 1 < blocks; ++b, p += kBlock) {
            const uint64_t w0 = load_word(p) ^ l0, w1 = load_word(p + 8) ^ l1,
                           w2 = load_word(p + 16) ^ l2, w3 = load_word(p + 24) ^ l3,
                           w4 = load_word(p + 32) ^ l4;
            // Byte by byte across the lanes: independent chains the processor overlaps. The
            // seven further bytes are written out by the compiler, whatever its optimisation
            // level unrolls.
            constexpr size_t z = kBlock - 1;
            l0 = kTables[z][w0 & 0xFF];
            l1 = kTables[z][w1 & 0xFF];
            l2 = kTables[z][w2 & 0xFF];
            l3 = kTables[z][w3 & 0xFF];
            l4 = kTables[z][w4 & 0xFF];
            [&]<size_t... K>(std::index_sequence<K...>) {
                ((l0 ^= kTables[z - K - 1][(w0 >> (8 * (K + 1))) & 0xFF],
                  l1 ^= kTables[z - K - 1][(w1 >> (8 * (K + 1))) & 0xFF],
                  l2 ^= kTables[z - K - 1][(w2 >> (8 * (K + 1))) & 0xFF],
                  l3 ^= kTables[z - K - 1][(w3 >> (8 * (K + 1))) & 0xFF],
                  l4 ^= kTables[z - K - 1][(w4 >> (8 * (K + 1))) & 0xFF]),
                 ...);
            }
            (std::make_index_sequence<kWord - 1>{});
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
    return c;
}

#else

// Slicing by four: a 32-bit word a step, each of its four bytes looked up in the table of
// the bytes behind it in the word. Four tables of 1 KiB, whose four bases stay in
// registers, so that a lookup is one load.
constexpr Tables<4> kTables = make_tables<4>();

inline uint32_t load_word(const uint8_t* p) {
    return load_le<uint32_t>(p);
}

// Inlined even at -Os: a call per word would cost more than the lookups.
[[gnu::always_inline]] inline uint32_t advance_word(uint32_t w, const uint32_t* t0,
                                                    const uint32_t* t1, const uint32_t* t2,
                                                    const uint32_t* t3) {
    return t3[w & 0xFFu] ^ t2[(w >> 8) & 0xFFu] ^ t1[(w >> 16) & 0xFFu] ^ t0[w >> 24];
}

// The register c after the whole 8-byte steps at the start of p (two words each, which
// halves the loop's own instructions): the tail of len below 8 bytes is left for the
// byte loop. Moves p and len past what it took.
uint32_t words(uint32_t c, const uint8_t*& p, size_t& len) {
    const uint32_t* t0 = kTables[0].data();
    const uint32_t* t1 = kTables[1].data();
    const uint32_t* t2 = kTables[2].data();
    const uint32_t* t3 = kTables[3].data();
    const uint8_t* const end = p + (len & ~size_t(7));
    for (; p != end; p += 8) {
        c = advance_word(load_word(p) ^ c, t0, t1, t2, t3);
        c = advance_word(load_word(p + 4) ^ c, t0, t1, t2, t3);
    }
    len &= 7;
    return c;
}

#endif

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
    const uint32_t c = words(~crc, p, len);
    return ~bytewise(c, p, len);
}
