// Opening an upgrade image and reading its header, shared by every image operation.
#pragma once

#include "image/image_format.h"

namespace image_detail {

// Owns a descriptor and closes it when it goes out of scope.
class ScopedFd {
  public:
    explicit ScopedFd(int fd = -1) : fd_(fd) {}
    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;
    ~ScopedFd();

    int get() const { return fd_; }
    // Gives up ownership: the caller closes the descriptor.
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    bool valid() const { return fd_ >= 0; }

  private:
    int fd_;
};

// Opens the image read-only and reads its 2048-byte header, reporting every failure with
// the messages of the header reader. Returns the open descriptor, or -1 (nothing left open).
int open_image(const char* path, UpgradeImageHeader* header);

// Copies length bytes from offset of the image into the open output descriptor, in
// 1024-byte chunks. Stops early at the image's end. 0, or -1 after a reported failure.
int copy_range(int image_fd, int out_fd, uint32_t offset, uint32_t length);

}  // namespace image_detail
