#include "update/rebuilt.h"

#include <cstdio>
#include <cstring>

namespace update {

ssize_t Rebuilt::Delta::read(uint8_t* buf, size_t size) {
    const size_t want = size < left_ ? size : left_;
    const ssize_t got = want == 0 ? 0 : stream_.read(buf, want);
    if (got > 0) {
        left_ -= uint32_t(got);
    }
    return got;
}

Rebuilt::Rebuilt(image::Stream& stream, uint32_t length, delta::Base& base, uint32_t size,
                 const char* name)
    : delta_(stream, length), decoder_(delta_, base, size), name_(name) {}

// Takes the next window of the decoder. False at the component's end, and after a failure
// (reported, failed_ set).
bool Rebuilt::next_window() {
    for (;;) {
        const delta::Decoded d = decoder_.next(&window_, &window_left_);
        switch (d) {
            case delta::Decoded::kWindow:
                if (window_left_ == 0) {
                    continue;
                }
                return true;
            case delta::Decoded::kEnd:
                return false;
            case delta::Decoded::kInputFailed:
                perror("read standard input");
                fprintf(stderr, "Error: standard input failed inside the delta of %s\n", name_);
                break;
            case delta::Decoded::kBaseFailed:
                perror("pread mtd");
                fprintf(stderr, "Error: the base of the delta of %s does not read\n", name_);
                break;
            case delta::Decoded::kDamaged:
                fprintf(stderr, "Error: the delta of %s does not rebuild it: %s\n", name_,
                        decoder_.why());
                break;
        }
        failed_ = true;
        return false;
    }
}

ssize_t Rebuilt::read(uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        if (window_left_ == 0 && (failed_ || !next_window())) {
            if (failed_) {
                return -1;
            }
            break;
        }
        const size_t take = size - done < window_left_ ? size - done : window_left_;
        memcpy(data + done, window_, take);
        window_ += take;
        window_left_ -= take;
        done += take;
    }
    return ssize_t(done);
}

int Rebuilt::finish() {
    if (failed_) {
        return -1;
    }
    if (window_left_ != 0 || next_window()) {
        fprintf(stderr,
                "Error: the delta of %s does not rebuild it: more bytes than the "
                "component has\n",
                name_);
        return -1;
    }
    return failed_ ? -1 : 0;
}

}  // namespace update
