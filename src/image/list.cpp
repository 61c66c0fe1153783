#include <cstdio>

#include "image/image.h"

namespace {

void print_version(VersionWord v) {
    printf("version = %d.%d.%d.%d\n", ver_cpu(v), ver_major(v), ver_minor(v), ver_build(v));
}

}  // namespace

int image_list_info(const image::Handle& image) {
    UpgradeImageHeader header;
    if (image_get_header_info(image, &header) != 0) {
        return -1;
    }
    printf("Image info: \n");
    for (int i = 0; i < kComponentCount; ++i) {
        ImageEntry e = image_entry(header, i);
        if (e.name[0] == '\0') {
            continue;
        }
        printf("%s: \n", e.name);
        if (e.present()) {
            printf("offset  = 0x%08X\n", e.offset);
            printf("size    = %d K\n", int(e.size >> 10));
            printf("addr    = 0x%08X\n", e.addr);
            printf("flag    = 0x%08X\n", e.flag);
            printf("date    = %d/%d/%d\n", date_year(e.date), date_month(e.date), date_day(e.date));
            printf("crc32   = 0x%08X\n", e.crc32);
        }
        print_version(e.version);
    }
    return 0;
}
