// Opening an upgrade image and reading its header, shared by every image operation.
#pragma once

#include "image/image_format.h"
#include "platform/unique_fd.h"

namespace image_detail {

// Opens the image read-only and reads its 2048-byte header, reporting every failure with
// the messages of the header reader. Returns the open descriptor, or -1 (nothing left open).
int open_image(const char* path, UpgradeImageHeader* header);

// Copies length bytes from offset of the image into the open output descriptor, in
// 1024-byte chunks. Stops early at the image's end. 0, or -1 after a reported failure.
int copy_range(int image_fd, int out_fd, uint32_t offset, uint32_t length);

}  // namespace image_detail
