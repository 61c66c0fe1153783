// Upgrade image layout.
//
//   bytes 0-2047    header
//     0   + 80*i    entry i (i = ComponentIndex 0..5: cmd, bld, ker, fs, tool, bld2)
//     480 8         AI capability mask, u64
//     488 1560      reserved, zero
//   bytes 2048-     data of the present components, in index order, without gaps
//
// Entry (80 bytes): 0 offset, 4 size, 8 version, 12 addr, 16 flag, 20 date (u32 each),
// 24 name (52 bytes, NUL-terminated when shorter), 76 crc32 (u32).
// Every integer is little-endian and is decoded byte by byte.
//
// A component is present when offset and size are both non-zero. Its data are padded
// with 0xFF to a multiple of 128 KiB (bld, bld2) or 2048 bytes (the others); size and
// crc32 cover the padding.
#pragma once

#include <cstdint>

#include "common/types.h"

constexpr uint32_t kImageHeaderSize = 2048;
constexpr uint32_t kImageEntrySize = 80;
constexpr uint32_t kImageNameSize = 52;
constexpr uint32_t kImageAiMaskOffset = 480;
constexpr uint32_t kBootLoaderAlign = 131072;
constexpr uint32_t kComponentAlign = 2048;

// The header as it lies in the file.
struct UpgradeImageHeader {
    uint8_t raw[kImageHeaderSize];
};

// One decoded entry. name holds at most 52 characters and is always terminated, also
// when the field carries no NUL.
struct ImageEntry {
    uint32_t offset;
    uint32_t size;
    VersionWord version;
    uint32_t addr;
    uint32_t flag;
    DateWord date;
    char name[kImageNameSize + 1];
    uint32_t crc32;

    bool present() const { return offset != 0 && size != 0; }
};

// 64-bit mask of AI variants the firmware supports.
using AiCapabilityMask = uint64_t;

// The little-endian 32-bit word at p, and writing one there.
inline uint32_t get_le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void put_le32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Decodes entry index (a ComponentIndex) of the header.
inline ImageEntry image_entry(const UpgradeImageHeader& h, int index) {
    const uint8_t* e = h.raw + kImageEntrySize * uint32_t(index);
    ImageEntry out{};
    out.offset = get_le32(e + 0);
    out.size = get_le32(e + 4);
    out.version = get_le32(e + 8);
    out.addr = get_le32(e + 12);
    out.flag = get_le32(e + 16);
    out.date = get_le32(e + 20);
    for (uint32_t i = 0; i < kImageNameSize && e[24 + i] != 0; ++i) {
        out.name[i] = char(e[24 + i]);
    }
    out.crc32 = get_le32(e + 76);
    return out;
}

// The header's AI capability mask.
inline AiCapabilityMask image_ai_mask(const UpgradeImageHeader& h) {
    return AiCapabilityMask(get_le32(h.raw + kImageAiMaskOffset)) |
           AiCapabilityMask(get_le32(h.raw + kImageAiMaskOffset + 4)) << 32;
}
