#include "image/image_file.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>

#include "platform/sys.h"

namespace image_detail {

int open_image(const char* path, UpgradeImageHeader* header) {
    if (path == nullptr) {
        fputs("Please input datafile\n", stderr);
        return -1;
    }
    int fd = sys::open(path, O_RDONLY);
    if (fd < 0) {
        perror("open output imager");
        return -1;
    }
    UniqueFd guard(fd);
    struct stat st {};
    if (sys::fstat(fd, &st) < 0) {
        perror("fstat output imager");
        return -1;
    }
    if (st.st_size < off_t(kImageHeaderSize)) {
        fprintf(stderr, "Bad size: \"%s\" is no valid image\n", path);
        return -1;
    }
    // A short read sets no errno; clear it so the report does not carry a stale cause.
    errno = 0;
    if (sys::read(fd, header->raw, kImageHeaderSize) != ssize_t(kImageHeaderSize)) {
        perror("read output imager");
        return -1;
    }
    return guard.release();
}

}  // namespace image_detail
