#include "image/image.h"
#include "image/image_file.h"

int image_get_header_info(const char* path, UpgradeImageHeader* header) {
    image_detail::ScopedFd fd(image_detail::open_image(path, header));
    return fd.valid() ? 0 : -1;
}
