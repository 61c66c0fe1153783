// Deltas from outside: the VCDIFF decoder over any bytes, against a fixed base. The input
// is the target's size (4 bytes, little-endian) followed by the delta. A decoder that
// rebuilds more than the target, ends with less, reads outside the base or hands on a
// window larger than it holds has failed.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "delta/vcdiff.h"

namespace {

// 0, 1, ..., 255 repeated, as the seeds' base.
constexpr size_t kBaseSize = 8192;

class BytesInput : public delta::Input {
  public:
    BytesInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    ssize_t read(uint8_t* buf, size_t size) override {
        // Short reads of varied length, as a pipe gives them.
        size_t n = size < size_ - at_ ? size : size_ - at_;
        n = n > 1 + at_ % 7 ? n - at_ % 7 : n;
        std::memcpy(buf, data_ + at_, n);
        at_ += n;
        return ssize_t(n);
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

class PatternBase : public delta::Base {
  public:
    uint64_t size() const override { return kBaseSize; }
    int read(uint64_t offset, uint8_t* buf, size_t size) override {
        if (offset > kBaseSize || size > kBaseSize - offset) {
            std::abort();
        }
        for (size_t i = 0; i < size; ++i) {
            buf[i] = uint8_t(offset + i);
        }
        return 0;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) {
        return 0;
    }
    // At most 4 MiB of target, so that a run stays quick.
    const uint64_t target =
        (uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
         uint32_t(data[3]) << 24) &
        0x3FFFFF;
    BytesInput input(data + 4, size - 4);
    PatternBase base;
    delta::Decoder decoder(input, base, target);
    uint64_t rebuilt = 0;
    for (;;) {
        const uint8_t* window = nullptr;
        size_t length = 0;
        const delta::Decoded d = decoder.next(&window, &length);
        if (d == delta::Decoded::kEnd && rebuilt != target) {
            std::abort();
        }
        if (d != delta::Decoded::kWindow) {
            if (d != delta::Decoded::kEnd && decoder.why()[0] == '\0') {
                std::abort();
            }
            break;
        }
        if (length > delta::kMaxTargetWindow || length > target - rebuilt) {
            std::abort();
        }
        // Every byte handed on is read, so that the sanitizer sees one that was not written.
        volatile uint8_t sum = 0;
        for (size_t i = 0; i < length; ++i) {
            sum = uint8_t(sum + window[i]);
        }
        rebuilt += length;
    }
    return 0;
}
