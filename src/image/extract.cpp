#include <fcntl.h>

#include <cstdio>

#include "common/crc32.h"
#include "image/copy_range.h"
#include "image/image.h"
#include "platform/fresh_file.h"
#include "platform/sys.h"

namespace image {

int copy_range(int image_fd, int out_fd, uint32_t offset, uint32_t length, const uint8_t* expected,
               uint32_t* crc) {
    // The camera's perror texts ("imager"): callers and the field match them.
    if (sys::lseek(image_fd, off_t(offset), SEEK_SET) < 0) {
        perror("lseek input imager");
        return -1;
    }
    constexpr uint32_t kChunk = 1024;
    uint8_t buf[kChunk];
    Digest sha;
    uint32_t copied_crc = 0;
    uint32_t done = 0;
    while (done < length) {
        uint32_t want = length - done < kChunk ? length - done : kChunk;
        ssize_t got = sys::read(image_fd, buf, want);
        if (got < 0) {
            perror("read input imager");
            return -1;
        }
        if (got == 0) {
            break;  // the image ended before the range did: keep what was copied
        }
        if (sys::write(out_fd, buf, size_t(got)) != got) {
            perror("write output imager");
            return -1;
        }
        if (expected != nullptr) {
            sha.update(buf, size_t(got));
        }
        if (crc != nullptr) {
            copied_crc = crc32_update(copied_crc, buf, size_t(got));
        }
        done += uint32_t(got);
    }
    if (crc != nullptr) {
        *crc = copied_crc;
    }
    if (expected != nullptr && (done != length || !digest_matches(sha, expected))) {
        fputs("The extracted data differ from the signed image\n", stderr);
        return -1;
    }
    return 0;
}

}  // namespace image

int image_extract_data(int image_fd, const char* out_path, uint32_t offset, uint32_t length,
                       const uint8_t* expected) {
    if (out_path == nullptr) {
        fputs("Please check outfile\n", stderr);
        return -1;
    }
    // A new file, so that no stale bytes of an older, longer one stay after the copy, and
    // never written through a link planted at the path.
    int out = create_fresh_file(out_path, 0666);
    if (out < 0) {
        // The camera's perror text ("imager"): callers and the field match it.
        perror("open output imager");
        return -1;
    }
    UniqueFd guard(out);
    int result = image::copy_range(image_fd, out, offset, length, expected);
    if (result != 0 && expected != nullptr) {
        sys::unlink(out_path);  // no unchecked copy of a signed image's data is left
    }
    return result;
}
