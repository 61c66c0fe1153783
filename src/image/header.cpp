#include <cerrno>
#include <cstdio>
#include <cstring>

#include "image/image.h"

int image_get_header_info(const image::Handle& image, UpgradeImageHeader* header) {
    errno = image.error();
    // The camera's texts ("imager"): callers and the field match them.
    switch (image.stage()) {
        case image::OpenStage::kNoPath:
            fputs("Please input datafile\n", stderr);
            return -1;
        case image::OpenStage::kOpen:
            perror("open output imager");
            return -1;
        case image::OpenStage::kFstat:
            perror("fstat output imager");
            return -1;
        case image::OpenStage::kNotRegular:
            fprintf(stderr, "Error: \"%s\" is not a regular file: %s\n", image.path(),
                    strerror(errno));
            return -1;
        case image::OpenStage::kTooSmall:
            fprintf(stderr, "Bad size: \"%s\" is no valid image\n", image.path());
            return -1;
        case image::OpenStage::kRead:
            perror("read output imager");
            return -1;
        case image::OpenStage::kOpened:
            break;
    }
    errno = image.prior_error();
    *header = image.header();
    return 0;
}
