#include "delta/vcdiff.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace delta {

namespace {

constexpr uint8_t kMagic[4] = {0xD6, 0xC3, 0xC4, 0x00};
// Header indicator bits.
constexpr uint8_t kSecondary = 0x01;
constexpr uint8_t kCodeTable = 0x02;
constexpr uint8_t kAppHeader = 0x04;
// Window indicator bits.
constexpr uint8_t kSource = 0x01;
constexpr uint8_t kTarget = 0x02;
constexpr uint8_t kAdler = 0x04;

// The default code table's address cache: 4 near slots, 3 x 256 same slots.
constexpr int kNear = 4;
constexpr int kSame = 3 * 256;
// Address modes: 0 the address itself, 1 back from here, 2-5 from a near slot, 6-8 a same
// slot.
constexpr int kModeHere = 1;
constexpr int kModeSame = 2 + kNear;

enum Type : uint8_t { kNoop, kAdd, kRun, kCopy };

// One half of a code of the default table; size 0 means the size follows as a varint.
struct Half {
    Type type;
    uint8_t size;
    uint8_t mode;
};

// The default code table, worked out from its code instead of a 256-row table:
//   0        RUN, size follows
//   1-18     ADD of size 0 (follows), 1-17
//   19-162   COPY of mode (code-19)/16, size 0 (follows) or 4-18
//   163-234  ADD of size 1-4, then COPY of size 4-6, modes 0-5
//   235-246  ADD of size 1-4, then COPY of size 4, modes 6-8
//   247-255  COPY of size 4, modes 0-8, then ADD of size 1
void decode_code(uint8_t code, Half* first, Half* second) {
    *second = {kNoop, 0, 0};
    if (code == 0) {
        *first = {kRun, 0, 0};
    } else if (code <= 18) {
        *first = {kAdd, uint8_t(code - 1), 0};
    } else if (code <= 162) {
        const int k = code - 19;
        const int size = k % 16;
        *first = {kCopy, uint8_t(size == 0 ? 0 : size + 3), uint8_t(k / 16)};
    } else if (code <= 234) {
        const int k = code - 163;
        *first = {kAdd, uint8_t(k % 12 / 3 + 1), 0};
        *second = {kCopy, uint8_t(k % 3 + 4), uint8_t(k / 12)};
    } else if (code <= 246) {
        const int k = code - 235;
        *first = {kAdd, uint8_t(k % 4 + 1), 0};
        *second = {kCopy, 4, uint8_t(kModeSame + k / 4)};
    } else {
        *first = {kCopy, 4, uint8_t(code - 247)};
        *second = {kAdd, 1, 0};
    }
}

// A section of the window's encoding, read front to back.
struct Cursor {
    const uint8_t* at;
    const uint8_t* end;

    bool byte(uint8_t* out) {
        if (at == end) {
            return false;
        }
        *out = *at++;
        return true;
    }
    // A varint; false when it runs past the section or beyond 2^56 (no size or address
    // here comes near).
    bool varint(uint64_t* out) {
        uint64_t v = 0;
        uint8_t b = 0;
        do {
            if (!byte(&b) || v >> 49 != 0) {
                return false;
            }
            v = v << 7 | (b & 0x7F);
        } while (b & 0x80);
        *out = v;
        return true;
    }
};

}  // namespace

uint32_t adler32_update(uint32_t adler, const uint8_t* data, size_t size) {
    constexpr uint32_t kMod = 65521;
    uint32_t a = adler & 0xFFFF;
    uint32_t b = adler >> 16;
    while (size > 0) {
        // The most bytes before b could pass 2^32.
        size_t n = size < 5552 ? size : 5552;
        size -= n;
        while (n-- > 0) {
            a += *data++;
            b += a;
        }
        a %= kMod;
        b %= kMod;
    }
    return b << 16 | a;
}

Decoder::Decoder(Input& input, Base& base, uint64_t target_size)
    : input_(input), base_(base), target_size_(target_size) {}

Decoder::~Decoder() {
    free(encoding_);
}

Decoded Decoder::fail(Decoded how, const char* why) {
    failed_ = how;
    why_ = why;
    return how;
}

namespace {

// Reads exactly size bytes: size, fewer at the delta's end, or -1 (errno set).
ssize_t read_exact(Input& input, uint8_t* buf, size_t size) {
    size_t got = 0;
    while (got < size) {
        const ssize_t n = input.read(buf + got, size - got);
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            break;
        }
        got += size_t(n);
    }
    return ssize_t(got);
}

// A varint read from the delta byte by byte: 1, 0 when the delta ends inside it, -1 after
// a failed read, -2 when it passes 2^56 (no size or position here comes near).
int read_varint(Input& input, uint64_t* out) {
    uint64_t v = 0;
    uint8_t b = 0;
    do {
        const ssize_t n = read_exact(input, &b, 1);
        if (n <= 0) {
            return int(n);
        }
        if (v >> 49 != 0) {
            return -2;
        }
        v = v << 7 | (b & 0x7F);
    } while (b & 0x80);
    *out = v;
    return 1;
}

}  // namespace

Decoded Decoder::take_varint(uint64_t* out) {
    switch (read_varint(input_, out)) {
        case 1:
            return Decoded::kWindow;
        case 0:
            return fail(Decoded::kDamaged, "cut short");
        case -1:
            return fail(Decoded::kInputFailed, "the delta cannot be read");
        default:
            return fail(Decoded::kDamaged, "a number too large");
    }
}

Decoded Decoder::read_header() {
    uint8_t head[5];
    const ssize_t n = read_exact(input_, head, sizeof head);
    if (n < 0) {
        return fail(Decoded::kInputFailed, "the delta cannot be read");
    }
    if (size_t(n) < sizeof head || memcmp(head, kMagic, sizeof kMagic) != 0) {
        return fail(Decoded::kDamaged, "no VCDIFF delta");
    }
    if (head[4] & kSecondary) {
        return fail(Decoded::kDamaged, "secondary compression (make it with -S none)");
    }
    if (head[4] & kCodeTable) {
        return fail(Decoded::kDamaged, "a code table of its own");
    }
    if (head[4] & ~kAppHeader) {
        return fail(Decoded::kDamaged, "an unknown header indicator");
    }
    if (head[4] & kAppHeader) {
        uint64_t length = 0;
        if (const Decoded d = take_varint(&length); d != Decoded::kWindow) {
            return d;
        }
        // The application's own words (xdelta3: the file names): read past them.
        uint8_t skip[64];
        while (length > 0) {
            const size_t want = length < sizeof skip ? size_t(length) : sizeof skip;
            const ssize_t r = read_exact(input_, skip, want);
            if (r < 0) {
                return fail(Decoded::kInputFailed, "the delta cannot be read");
            }
            if (size_t(r) < want) {
                return fail(Decoded::kDamaged, "cut short");
            }
            length -= want;
        }
    }
    return Decoded::kWindow;
}

Decoded Decoder::read_window() {
    uint8_t indicator = 0;
    const ssize_t n = read_exact(input_, &indicator, 1);
    if (n < 0) {
        return fail(Decoded::kInputFailed, "the delta cannot be read");
    }
    if (n == 0) {
        if (produced_ != target_size_) {
            return fail(Decoded::kDamaged, "cut short");
        }
        return Decoded::kEnd;
    }
    if (indicator & kTarget) {
        return fail(Decoded::kDamaged, "a window whose source is the target");
    }
    if (indicator & ~(kSource | kAdler)) {
        return fail(Decoded::kDamaged, "an unknown window indicator");
    }
    uint64_t values[3] = {0, 0, 0};
    const int count = (indicator & kSource) ? 3 : 1;
    for (int i = 0; i < count; ++i) {
        if (const Decoded d = take_varint(&values[i]); d != Decoded::kWindow) {
            return d;
        }
    }
    segment_size_ = count == 3 ? values[0] : 0;
    segment_at_ = count == 3 ? values[1] : 0;
    const uint64_t encoding = values[count - 1];
    if (segment_at_ > base_.size() || segment_size_ > base_.size() - segment_at_) {
        return fail(Decoded::kDamaged, "a source segment outside the base");
    }
    if (encoding > kMaxDeltaWindow) {
        return fail(Decoded::kDamaged, "a window larger than the camera decodes");
    }
    if (encoding_ == nullptr) {
        // Allocated at the largest window once: pages only count once they are used.
        encoding_ = static_cast<uint8_t*>(malloc(size_t(kMaxDeltaWindow) + kMaxTargetWindow));
        if (encoding_ == nullptr) {
            errno = ENOMEM;
            return fail(Decoded::kInputFailed, "no memory for a window");
        }
        target_ = encoding_ + kMaxDeltaWindow;
    }
    const ssize_t got = read_exact(input_, encoding_, size_t(encoding));
    if (got < 0) {
        return fail(Decoded::kInputFailed, "the delta cannot be read");
    }
    if (uint64_t(got) < encoding) {
        return fail(Decoded::kDamaged, "cut short");
    }
    encoding_size_ = uint32_t(encoding);

    Cursor head{encoding_, encoding_ + encoding_size_};
    uint64_t window = 0;
    uint8_t compressed = 0;
    uint64_t sections[3] = {0, 0, 0};
    if (!head.varint(&window) || !head.byte(&compressed) || !head.varint(&sections[0]) ||
        !head.varint(&sections[1]) || !head.varint(&sections[2])) {
        return fail(Decoded::kDamaged, "a damaged window header");
    }
    if (compressed != 0) {
        return fail(Decoded::kDamaged, "secondary compression (make it with -S none)");
    }
    if (window > kMaxTargetWindow) {
        return fail(Decoded::kDamaged, "a window larger than the camera decodes");
    }
    if (window > target_size_ - produced_) {
        return fail(Decoded::kDamaged, "more bytes than the component has");
    }
    has_adler_ = (indicator & kAdler) != 0;
    if (has_adler_) {
        uint8_t b[4];
        for (uint8_t& c : b) {
            if (!head.byte(&c)) {
                return fail(Decoded::kDamaged, "a damaged window header");
            }
        }
        adler_ = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    }
    const uint64_t left = uint64_t(head.end - head.at);
    if (sections[0] > left || sections[1] > left - sections[0] ||
        sections[2] != left - sections[0] - sections[1]) {
        return fail(Decoded::kDamaged, "sections that do not fill the window");
    }
    target_size_window_ = uint32_t(window);
    sections_at_ = uint32_t(head.at - encoding_);
    data_size_ = uint32_t(sections[0]);
    inst_size_ = uint32_t(sections[1]);
    addr_size_ = uint32_t(sections[2]);
    return run_instructions();
}

Decoded Decoder::run_instructions() {
    const uint8_t* sections = encoding_ + sections_at_;
    Cursor data{sections, sections + data_size_};
    Cursor inst{data.end, data.end + inst_size_};
    Cursor addr{inst.end, inst.end + addr_size_};
    uint64_t near[kNear] = {};
    uint64_t same[kSame] = {};
    int next_near = 0;
    const uint64_t window = target_size_window_;
    uint64_t here = 0;

    uint8_t code = 0;
    while (inst.byte(&code)) {
        Half halves[2];
        decode_code(code, &halves[0], &halves[1]);
        for (const Half& half : halves) {
            if (half.type == kNoop) {
                continue;
            }
            uint64_t size = half.size;
            if (size == 0 && !inst.varint(&size)) {
                return fail(Decoded::kDamaged, "a damaged instruction");
            }
            if (size > window - here) {
                return fail(Decoded::kDamaged, "an instruction past its window");
            }
            uint8_t* out = target_ + here;
            if (half.type == kAdd) {
                if (size > uint64_t(data.end - data.at)) {
                    return fail(Decoded::kDamaged, "an ADD past its data");
                }
                memcpy(out, data.at, size_t(size));
                data.at += size;
            } else if (half.type == kRun) {
                uint8_t b = 0;
                if (!data.byte(&b)) {
                    return fail(Decoded::kDamaged, "a RUN past its data");
                }
                memset(out, b, size_t(size));
            } else {
                // COPY: an address in the source segment followed by the target window.
                const uint64_t now = segment_size_ + here;
                uint64_t at = 0;
                bool ok = false;
                if (half.mode >= kModeSame) {
                    uint8_t b = 0;
                    ok = addr.byte(&b);
                    at = ok ? same[(half.mode - kModeSame) * 256 + b] : 0;
                } else {
                    uint64_t v = 0;
                    ok = addr.varint(&v);
                    if (half.mode == 0) {
                        at = v;
                    } else if (half.mode == kModeHere) {
                        ok = ok && v <= now;
                        at = now - v;
                    } else {
                        at = near[half.mode - 2] + v;
                        ok = ok && at >= v;
                    }
                }
                if (!ok) {
                    return fail(Decoded::kDamaged, "a damaged COPY address");
                }
                if (at >= now) {
                    return fail(Decoded::kDamaged, "a COPY outside its window");
                }
                near[next_near] = at;
                next_near = (next_near + 1) % kNear;
                same[at % kSame] = at;
                if (at < segment_size_) {
                    if (size > segment_size_ - at) {
                        return fail(Decoded::kDamaged, "a COPY outside the base");
                    }
                    if (size > 0 && base_.read(segment_at_ + at, out, size_t(size)) != 0) {
                        return fail(Decoded::kBaseFailed, "the base cannot be read");
                    }
                } else {
                    // From the target built so far: byte by byte where it overlaps what it
                    // writes, so that a short pattern repeats.
                    const uint8_t* from = target_ + (at - segment_size_);
                    if (from + size <= out) {
                        memcpy(out, from, size_t(size));
                    } else {
                        for (uint64_t i = 0; i < size; ++i) {
                            out[i] = from[i];
                        }
                    }
                }
            }
            here += size;
        }
    }
    if (here != window || data.at != data.end || addr.at != addr.end) {
        return fail(Decoded::kDamaged, "instructions that do not fill the window");
    }
    if (has_adler_ && adler32_update(1, target_, size_t(window)) != adler_) {
        return fail(Decoded::kDamaged, "a window whose Adler-32 differs");
    }
    return Decoded::kWindow;
}

Decoded Decoder::next(const uint8_t** data, size_t* size) {
    if (failed_ != Decoded::kWindow) {
        return failed_;
    }
    if (!started_) {
        started_ = true;
        if (const Decoded d = read_header(); d != Decoded::kWindow) {
            return d;
        }
    }
    const Decoded d = read_window();
    if (d == Decoded::kEnd) {
        // Every later call ends the same way.
        failed_ = Decoded::kEnd;
    }
    if (d != Decoded::kWindow) {
        return d;
    }
    produced_ += target_size_window_;
    *data = target_;
    *size = target_size_window_;
    return Decoded::kWindow;
}

}  // namespace delta
