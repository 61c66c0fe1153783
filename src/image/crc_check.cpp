#include <cerrno>
#include <cstdio>

#include "common/crc32.h"
#include "image/image.h"
#include "platform/sys.h"

namespace {

void print_entry(const ImageEntry& e) {
    printf("%s: \n", e.name);
    printf("offset  = 0x%08X\n", e.offset);
    printf("size    = 0x%08X (%d K)\n", e.size, int(e.size >> 10));
    printf("addr    = 0x%08X\n", e.addr);
    printf("flag    = 0x%08X\n", e.flag);
    printf("date    = %d/%d/%d\n", date_year(e.date), date_month(e.date), date_day(e.date));
    printf("crc32   = 0x%08X\n", e.crc32);
    printf("version = %d.%d.%d.%d\n", ver_cpu(e.version), ver_major(e.version),
           ver_minor(e.version), ver_build(e.version));
}

}  // namespace

int image_entry_crc(const image::Handle& image, const ImageEntry& e, uint32_t* crc) {
    const int fd = image.fd();
    // The camera's perror texts ("imager"): callers and the field match them.
    if (sys::lseek(fd, off_t(e.offset), SEEK_SET) < 0) {
        perror("lseek output imager");
        return -1;
    }
    uint8_t* const buf = image::piece_buffer();
    uint32_t value = 0;
    for (uint32_t done = 0; done < e.size;) {
        uint32_t want = e.size - done < image::kPieceSize ? e.size - done : image::kPieceSize;
        // The end of the file sets no errno; clear it so the report names no stale cause.
        errno = 0;
        if (sys::read(fd, buf, want) != ssize_t(want)) {
            perror("read output imager");
            return -1;
        }
        value = crc32_update(value, buf, want);
        done += want;
    }
    *crc = value;
    return 0;
}

int check_img_crc(const image::Handle& image, const ComponentDigests* verified) {
    UpgradeImageHeader header;
    if (image_get_header_info(image, &header) != 0) {
        return -1;
    }
    for (int i = 0; i < kComponentCount; ++i) {
        ImageEntry e = image_entry(header, i);
        if (e.name[0] == '\0' || !e.present()) {
            continue;
        }
        print_entry(e);
        uint32_t crc = verified != nullptr ? verified->crc32[i] : 0;
        if (verified == nullptr && image_entry_crc(image, e, &crc) != 0) {
            return -1;
        }
        if (crc != e.crc32) {
            fprintf(stderr, "check_img_crc %s failed\n", e.name);
            return -1;
        }
    }
    return 0;
}
