#include "image/image_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "delta/delta_image.h"
#include "image/stream.h"
#include "platform/sys.h"

namespace image {

static_assert(kDeltaHeaderBytes == delta::kDeltaHeaderSize);

uint8_t* piece_buffer() {
    static uint8_t piece[kPieceSize];
    return piece;
}

// The image lies where others may write (/dev/shm): a link planted there could name any
// file, and a FIFO would hold the open until someone writes to it. Opened without
// following a link and without waiting; anything but a regular file is refused.
Handle::Handle(const char* path)
    : path_(path),
      prior_error_(errno),
      fd_(path != nullptr ? sys::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK) : -1) {
    if (path == nullptr) {
        return;
    }
    if (!fd_.ok()) {
        stage_ = OpenStage::kOpen;
        error_ = errno;
        errno = prior_error_;
        return;
    }
    struct stat st {};
    if (sys::fstat(fd_.get(), &st) < 0) {
        stage_ = OpenStage::kFstat;
        error_ = errno;
        errno = prior_error_;
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        stage_ = OpenStage::kNotRegular;
        error_ = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        errno = prior_error_;
        fd_.reset();
        return;
    }
    size_ = st.st_size;
    // A short read sets no errno: cleared first, so that it is reported as none.
    errno = 0;
    const ssize_t got = sys::read(fd_.get(), header_.raw, kImageHeaderSize);
    error_ = errno;
    errno = prior_error_;
    if (size_ < off_t(kImageHeaderSize)) {
        stage_ = OpenStage::kTooSmall;
    } else if (got != ssize_t(kImageHeaderSize)) {
        stage_ = OpenStage::kRead;
    } else {
        stage_ = OpenStage::kOpened;
        error_ = 0;
    }
}

Handle::Handle(Stream& stream, const char* name)
    : path_(name), prior_error_(errno), streamed_(true) {
    errno = 0;
    ssize_t got = stream.read(header_.raw, kImageHeaderSize);
    if (got == ssize_t(kImageHeaderSize) &&
        memcmp(header_.raw, delta::kDeltaMagic, sizeof delta::kDeltaMagic) == 0) {
        // A delta image: its delta header first, then the image's header.
        delta_ = true;
        memcpy(delta_header_, header_.raw, kDeltaHeaderBytes);
        memmove(header_.raw, header_.raw + kDeltaHeaderBytes, kImageHeaderSize - kDeltaHeaderBytes);
        const ssize_t rest =
            stream.read(header_.raw + kImageHeaderSize - kDeltaHeaderBytes, kDeltaHeaderBytes);
        got = rest < 0 ? rest : got - ssize_t(kDeltaHeaderBytes) + rest;
    }
    error_ = errno;
    errno = prior_error_;
    if (got < 0) {
        stage_ = OpenStage::kRead;
    } else if (got < ssize_t(kImageHeaderSize)) {
        stage_ = OpenStage::kTooSmall;
        size_ = off_t(got);
    } else {
        stage_ = OpenStage::kOpened;
        error_ = 0;
    }
}

}  // namespace image
