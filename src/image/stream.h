// An upgrade image read from a stream (standard input) once, front to back: the source of
// --stream, which cannot seek. It counts the bytes read and keeps the last of them, where
// a signed image has its trailer.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace image {

class Stream {
  public:
    // The bytes kept from the stream's end: the signature trailer's size.
    static constexpr size_t kTailSize = 96;

    explicit Stream(int fd) : fd_(fd) {}
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Reads size bytes into data, as many calls as a pipe needs: size, fewer when the
    // stream ended first, or -1 (errno set) when a read failed.
    ssize_t read(uint8_t* data, size_t size);
    // Reads and forgets size bytes through the image buffer (image::piece_buffer). As read.
    int64_t skip(uint64_t size);
    // Bytes read so far: the offset in the image of the next byte.
    uint64_t position() const { return position_; }
    // The last bytes read, at most kTailSize of them, oldest first.
    const uint8_t* tail() const { return tail_; }
    size_t tail_size() const { return tail_size_; }

  private:
    void keep_tail(const uint8_t* data, size_t size);

    int fd_;
    uint64_t position_ = 0;
    uint8_t tail_[kTailSize] = {};
    size_t tail_size_ = 0;
};

}  // namespace image
