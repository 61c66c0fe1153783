// Copying a byte range of the image into an open file, shared by the extractions.
#pragma once

#include <cstdint>

namespace image {

// Copies length bytes from offset of the image into the open output descriptor, in
// 1024-byte chunks. Stops early at the image's end. 0, or -1 after a reported failure.
int copy_range(int image_fd, int out_fd, uint32_t offset, uint32_t length);

}  // namespace image
