// Reading a byte span front to back through a cursor that refuses to read past its end.
// Integers are little-endian and decoded byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

class ByteCursor {
  public:
    ByteCursor(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    // The bytes not read yet.
    size_t left() const { return size_ - at_; }

    // Each read moves the cursor and returns true, or returns false and leaves both the
    // cursor and out unchanged when fewer bytes are left than it needs.
    bool bytes(void* out, size_t count) {
        if (count > left()) {
            return false;
        }
        memcpy(out, data_ + at_, count);
        at_ += count;
        return true;
    }
    bool u32(uint32_t* out) {
        uint8_t b[4];
        if (!bytes(b, sizeof b)) {
            return false;
        }
        *out = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
        return true;
    }
    bool u64(uint64_t* out) {
        uint32_t low = 0;
        uint32_t high = 0;
        if (left() < 8 || !u32(&low) || !u32(&high)) {
            return false;
        }
        *out = uint64_t(high) << 32 | low;
        return true;
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};
