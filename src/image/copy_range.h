// Copying a byte range of the image into an open file, shared by the extractions.
#pragma once

#include <cstdint>

#include "common/digest.h"

namespace image {

// Copies length bytes from offset of the image into the open output descriptor, in
// 1024-byte chunks. Stops early at the image's end. 0, or -1 after a reported failure.
// With expected (the verified digest of a signed image's component), the copied bytes
// must be all length bytes with that digest, else -1 after a report: the image was
// changed after its signature was checked. With crc, *crc is the CRC-32 of the bytes
// copied, so that the copy itself can be checked against the header.
int copy_range(int image_fd, int out_fd, uint32_t offset, uint32_t length,
               const uint8_t* expected = nullptr, uint32_t* crc = nullptr);

}  // namespace image
