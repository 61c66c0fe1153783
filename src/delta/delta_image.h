// The delta image: an upgrade image sent as what changed against the image a camera
// already runs (its base). It carries the new image's header and signature trailer
// unchanged, so that the camera checks the rebuilt image exactly as it checks a full one.
//
//   delta image
//     0      128   delta header (below)
//     128    2048  the new image's header, as it lies in the new image
//     2176   ...   each component the new image carries, in index order: whole, the size
//                  bytes of its entry (padding included); or as a delta, a VCDIFF delta
//                  (delta/vcdiff.h) of length bytes that rebuilds those bytes from the same
//                  component of the base (the size bytes of the base's entry, padding
//                  included, as the base's slot holds them)
//     ...    96    the new image's signature trailer, when the new image is signed
//
//   delta header (128 bytes)
//     0    8     magic "upfwdelt"
//     8    4     format version: 1
//     12   4     delta header size: 128
//     16   12    the base's kernel: version, size and CRC-32 of its "ker" entry (0 if absent)
//     28   12    the base's file system: the same of its "fs" entry
//     40   8x6   each component, in index order: how it is carried (0 absent, 1 whole,
//                2 delta; only "ker" and "fs" as a delta, and only against a base that
//                carries them), and its length in the delta image
//     88   36    reserved, zero
//     124  4     CRC-32 of bytes 0-123
//
// Every integer is an unsigned 32-bit little-endian word, decoded byte by byte.
#pragma once

#include <cstdint>

#include "common/types.h"
#include "image/image_format.h"

namespace delta {

constexpr uint32_t kDeltaHeaderSize = 128;
constexpr uint32_t kDeltaVersion = 1;
inline constexpr char kDeltaMagic[8] = {'u', 'p', 'f', 'w', 'd', 'e', 'l', 't'};

enum class Carried : uint32_t { kAbsent = 0, kWhole = 1, kDelta = 2 };

// What the base's entry of a component says: the running slot must hold these.
struct BaseEntry {
    VersionWord version;
    uint32_t size;
    uint32_t crc32;
};

struct DeltaHeader {
    BaseEntry ker;
    BaseEntry fs;
    Carried carried[kComponentCount];
    uint32_t length[kComponentCount];
};

// True when the first 8 bytes of a file (at least 8) are the delta image's magic.
bool is_delta_image(const uint8_t* start);

// Decodes the delta header and checks it against the new image's header that follows it:
// every component the new image carries is carried (whole at its entry's size, or as a
// delta of a kernel or file system that the base has too), and none that it lacks. 0, or
// -1 with *why naming the fault.
int decode_delta_header(const uint8_t raw[kDeltaHeaderSize], const UpgradeImageHeader& image,
                        DeltaHeader* out, const char** why);

// Encodes a delta header, its CRC-32 included.
void encode_delta_header(const DeltaHeader& header, uint8_t out[kDeltaHeaderSize]);

// The base entry a delta of component index (kCompKer or kCompFs) is made against.
inline const BaseEntry& base_entry(const DeltaHeader& header, int index) {
    return index == kCompKer ? header.ker : header.fs;
}

}  // namespace delta
