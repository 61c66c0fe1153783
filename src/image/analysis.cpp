#include <fcntl.h>

#include <cstdio>
#include <cstring>

#include "common/result_codes.h"
#include "image/copy_range.h"
#include "image/image.h"
#include "platform/fresh_file.h"
#include "platform/sys.h"

namespace {

constexpr const char* kUpdaterPath = "/dev/shm/update";

// Creates the updater program anew. The folder is writable by every user and root runs
// the file: it is never written through a link or into a file someone else holds, and it
// is created without execute rights, which it gets only once its bytes are checked.
// 0; -1 after a failed copy (or, signed, bytes that differ from the signed image);
// codes::kVerifyFailed after "check_img_crc cmd failed" when what was copied does not
// match the header's CRC-32 (a damaged image, or one cut short inside cmd).
int extract_updater(int image_fd, const ImageEntry& e, const uint8_t* expected) {
    int out = create_fresh_file(kUpdaterPath, 0600);
    if (out < 0) {
        // The camera's perror text ("imager"): callers and the field match it.
        perror("open output imager");
        return -1;
    }
    UniqueFd guard(out);
    uint32_t crc = 0;
    int result = image::copy_range(image_fd, out, e.offset, e.size, expected, &crc);
    if (result == 0 && crc != e.crc32) {
        fprintf(stderr, "check_img_crc %s failed\n", e.name);
        result = codes::kVerifyFailed;
    }
    if (result == codes::kVerifyFailed || (result != 0 && expected != nullptr)) {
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
        const int extracted =
            extract_updater(image.fd(), e, verified != nullptr ? verified->digest[i] : nullptr);
        if (extracted == codes::kVerifyFailed) {
            return extracted;
        }
        if (extracted != 0) {
            // Worded as the camera has always printed it: callers and the field match this text.
            fprintf(stderr, "write %s faild\n", kUpdaterPath);
            return -1;
        }
        // Executable for the caller, writable by its owner only.
        sys::system("chmod 755 /dev/shm/update");
    }
    return 0;
}
