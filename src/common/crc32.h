// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320, preset all ones, result
// complemented), chained as zlib's crc32(crc, buf, len): start from 0 and feed the
// result of one call into the next.
#pragma once

#include <cstddef>
#include <cstdint>

// Portable and table-driven: 8-byte words dealt to five interleaved lanes, one table lookup
// per byte, no processor-specific code, so the camera build and the workstation compute
// with the same routine.
uint32_t crc32_update(uint32_t crc, const void* data, size_t len);

// The classic one-table loop, one byte per step. Kept as the reference the fast routine
// is tested and measured against.
uint32_t crc32_bytewise(uint32_t crc, const void* data, size_t len);
