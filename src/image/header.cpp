#include "image/image.h"
#include "image/image_file.h"

int image_get_header_info(const char* path, UpgradeImageHeader* header) {
    UniqueFd fd(image_detail::open_image(path, header));
    return fd.ok() ? 0 : -1;
}
