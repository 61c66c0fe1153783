// A streaming decoder of VCDIFF deltas (the generic differencing format, as the maker's
// xdelta3 writes it with -S none), which rebuilds a component from a base and a delta in a
// window's worth of memory, whatever the component's size.
//
//   delta
//     0   4     magic D6 C3 C4 00
//     4   1     header indicator: 0x04 an application header follows (read and skipped);
//               0x01 (secondary compression) and 0x02 (a code table of its own) are refused
//     5   ...   application header: its length (varint), then its bytes
//     ...       windows, one after the other, up to the delta's end
//
//   window
//     1           window indicator: 0x01 a source segment of the base follows; 0x04 an
//                 Adler-32 of the target window follows (xdelta3's); 0x02 (a segment of
//                 the target) is refused
//     varint x2   source segment: its length, then its position in the base
//     varint      length of the rest of the window (the delta encoding)
//     varint      length of the target window
//     1           delta indicator: 0 (secondary compression of a section is refused)
//     varint x3   lengths of the data, instructions and addresses sections
//     4           Adler-32 of the target window, big-endian (window indicator 0x04 only)
//     ...         the three sections
//
// A varint is an unsigned integer in 7-bit groups, most significant first, the top bit
// set on every byte but the last. The instructions are those of the default code table
// (ADD, RUN, COPY, two to a code where the table pairs them), COPY addresses kept in the
// format's near and same caches, reset at each window. A COPY takes its bytes from the
// window's source segment or from the target window built so far, never from both.
//
// The delta comes from a reader (the stream), the base's bytes from a second one at the
// offsets the COPYs ask for (on the camera the running slot's partition). Each window is
// read whole (its encoding and its target, at most kMaxDeltaWindow and kMaxTargetWindow
// bytes) and handed on before the next one is read.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace delta {

// The largest target window decoded: the maker cuts the target into windows of at most
// this size (xdelta3 -W), so that the camera holds one window and its encoding.
constexpr uint32_t kMaxTargetWindow = 1u << 20;
// The largest encoding of one window: without secondary compression a window's encoding
// stays within its target's size and a few bytes an instruction.
constexpr uint32_t kMaxDeltaWindow = 2 * kMaxTargetWindow;

// The delta's bytes, front to back.
class Input {
  public:
    // Up to size bytes into buf: their number, 0 at the delta's end, -1 when the read
    // failed (errno set).
    virtual ssize_t read(uint8_t* buf, size_t size) = 0;

  protected:
    ~Input() = default;
};

// The base the delta was made against.
class Base {
  public:
    // The base's length in bytes.
    virtual uint64_t size() const = 0;
    // Exactly size bytes at offset (inside the base) into buf. 0, or -1 when they cannot
    // be read (errno set).
    virtual int read(uint64_t offset, uint8_t* buf, size_t size) = 0;

  protected:
    ~Base() = default;
};

enum class Decoded {
    kWindow,       // a target window is ready
    kEnd,          // the delta ended after exactly the target's bytes
    kDamaged,      // the delta is no delta this decoder takes, or does not hold together
    kInputFailed,  // reading the delta failed (errno set)
    kBaseFailed,   // reading the base failed (errno set)
};

class Decoder {
  public:
    // Rebuilds a target of target_size bytes from base and the delta that input gives.
    Decoder(Input& input, Base& base, uint64_t target_size);
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Decodes the next window: kWindow with its target bytes in *data and *size (valid
    // until the next call), kEnd once the delta has ended with the whole target rebuilt,
    // else a failure, after which every call gives it again.
    Decoded next(const uint8_t** data, size_t* size);
    // What was wrong with a damaged delta ("cut short", "a COPY outside its window", ...).
    const char* why() const { return why_; }
    // Target bytes rebuilt so far.
    uint64_t produced() const { return produced_; }

  private:
    Decoded fail(Decoded how, const char* why);
    Decoded take_varint(uint64_t* out);
    Decoded read_header();
    Decoded read_window();
    Decoded run_instructions();

    Input& input_;
    Base& base_;
    uint64_t target_size_;
    uint64_t produced_ = 0;
    bool started_ = false;
    Decoded failed_ = Decoded::kWindow;
    const char* why_ = "";

    // The window being decoded: its encoding and its target (one allocation), the source
    // segment.
    uint8_t* encoding_ = nullptr;
    uint8_t* target_ = nullptr;
    uint32_t encoding_size_ = 0;
    uint32_t target_size_window_ = 0;
    uint32_t sections_at_ = 0;  // where the data section starts in encoding_
    uint32_t data_size_ = 0;
    uint32_t inst_size_ = 0;
    uint32_t addr_size_ = 0;
    uint64_t segment_size_ = 0;
    uint64_t segment_at_ = 0;
    bool has_adler_ = false;
    uint32_t adler_ = 0;
};

// Adler-32 (as zlib's adler32, started from 1) of size bytes, chained from adler.
uint32_t adler32_update(uint32_t adler, const uint8_t* data, size_t size);

}  // namespace delta
