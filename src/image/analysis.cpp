#include <fcntl.h>

#include <cstdio>
#include <cstring>

#include "image/copy_range.h"
#include "image/image.h"
#include "platform/fresh_file.h"
#include "platform/sys.h"

namespace {

constexpr const char* kUpdaterPath = "/dev/shm/update";

// Creates the updater program anew. The folder is writable by every user and root runs
// the file: it is never written through a link or into a file someone else holds.
int extract_updater(int image_fd, const ImageEntry& e, const uint8_t* expected) {
    int out = create_fresh_file(kUpdaterPath, 0755);
    if (out < 0) {
        // The camera's perror text ("imager"): callers and the field match it.
        perror("open output imager");
        return -1;
    }
    UniqueFd guard(out);
    int result = image::copy_range(image_fd, out, e.offset, e.size, expected);
    if (result != 0 && expected != nullptr) {
        sys::unlink(kUpdaterPath);  // root runs it: no unchecked updater is left behind
    }
    return result;
}

}  // namespace

int image_analysis(const image::Handle& image, int mode, const ComponentDigests* verified) {
    if (image.path() == nullptr) {
        fputs("Please input datafile\n", stderr);
        return -1;
    }
    if (mode != 0) {
        fprintf(stderr, "Unknown analysis mode %d: only mode 0 (extract the updater) exists\n",
                mode);
        return -1;
    }
    printf("==============name %s=\n", image.path());
    UpgradeImageHeader header;
    if (image_get_header_info(image, &header) != 0) {
        return -1;
    }
    for (int i = 0; i < kComponentCount; ++i) {
        ImageEntry e = image_entry(header, i);
        if (!e.present() || strcmp(e.name, "cmd") != 0) {
            continue;
        }
        printf("Create file: %s \n", kUpdaterPath);
        if (extract_updater(image.fd(), e, verified != nullptr ? verified->digest[i] : nullptr) !=
            0) {
            // Worded as the camera has always printed it: callers and the field match this text.
            fprintf(stderr, "write %s faild\n", kUpdaterPath);
            return -1;
        }
        // Executable for the caller, writable by its owner only.
        sys::system("chmod 755 /dev/shm/update");
    }
    return 0;
}
