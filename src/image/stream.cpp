#include "image/stream.h"

#include <cerrno>
#include <cstring>

#include "image/image_file.h"
#include "platform/sys.h"

namespace image {

ssize_t Stream::read(uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t got = sys::read(fd_, data + done, size - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return -1;
        }
        if (got == 0) {
            break;
        }
        done += size_t(got);
    }
    keep_tail(data, done);
    position_ += done;
    return ssize_t(done);
}

int64_t Stream::skip(uint64_t size) {
    uint64_t done = 0;
    while (done < size) {
        const size_t want = size - done < kPieceSize ? size_t(size - done) : kPieceSize;
        const ssize_t got = read(piece_buffer(), want);
        if (got < 0) {
            return -1;
        }
        done += uint64_t(got);
        if (size_t(got) < want) {
            break;
        }
    }
    return int64_t(done);
}

void Stream::keep_tail(const uint8_t* data, size_t size) {
    if (size >= kTailSize) {
        memcpy(tail_, data + size - kTailSize, kTailSize);
        tail_size_ = kTailSize;
        return;
    }
    const size_t keep = tail_size_ + size <= kTailSize ? tail_size_ : kTailSize - size;
    memmove(tail_, tail_ + tail_size_ - keep, keep);
    memcpy(tail_ + keep, data, size);
    tail_size_ = keep + size;
}

}  // namespace image
