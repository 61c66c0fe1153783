// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320, preset all ones, result
// complemented), chained as zlib's crc32(crc, buf, len): start from 0 and feed the
// result of one call into the next.
#pragma once

#include <cstddef>
#include <cstdint>

// Portable and table-driven, one table lookup per byte, no processor-specific code. The
// inner loop is chosen at compile time by the register width: on a 64-bit core 8-byte
// words dealt to five interleaved lanes, on a 32-bit core (the camera's) 32-bit words
// sliced by four, where 64-bit shifts would cost loops of their own.
uint32_t crc32_update(uint32_t crc, const void* data, size_t len);

// The classic one-table loop, one byte per step. Kept as the reference the fast routine
// is tested and measured against.
uint32_t crc32_bytewise(uint32_t crc, const void* data, size_t len);
