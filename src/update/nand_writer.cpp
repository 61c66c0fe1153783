// Writes one image component into a raw NAND partition: geometry and size checks, one
// erase of the whole partition, then a page-by-page copy into the good blocks.
#include <fcntl.h>

#include <cstdio>
#include <cstring>

#include "platform/sys.h"
#include "platform/unique_fd.h"
#include "update/nand_geometry.h"
#include "update/update.h"

namespace {

// One page buffer for the whole process: the copy loop never allocates. Zero-filled on
// first use, as the pages of a component are assembled in it.
uint8_t* page_buffer() {
    static uint8_t buffer[kMaxPageSize] = {};
    return buffer;
}

// Pages the component occupies. With padding, a partial last page counts too: a component
// that cannot fit must be refused before the erase, not found out after it.
uint64_t pages_needed(uint32_t size, uint32_t page, bool pad) {
    return pad ? (uint64_t(size) + page - 1) / page : size / page;
}

}  // namespace

int nand_flash_write_file(const image::Handle& image_file, const WriteJob* job) {
    mtd_info_user geo;
    int code = 0;
    UniqueFd dev(nand_open_partition(job->dev, &geo, &code));
    if (!dev.ok()) {
        return code;
    }
    if (!image_file.ok()) {
        fputs("open input file.\n", stderr);
        return 5;
    }
    const uint32_t page = geo.writesize;
    const bool pad = job->pad_last_page != 0;
    if (!pad && job->size % page != 0) {
        fputs("file is not page aligned.\n", stderr);
        return 6;
    }
    if (pages_needed(job->size, page, pad) * page > geo.size) {
        fprintf(stderr,
                "Image %d bytes, NAND page %d bytes, OOB area %u bytes, device size %u bytes\n",
                int(job->size), int(page), geo.oobsize, geo.size);
        fputs("Input file does not fit into device!\n", stderr);
        return 7;
    }

    char command[128];
    // The field need not be terminated: the precision bounds it.
    snprintf(command, sizeof command, "/usr/sbin/flash_erase %.*s 0 0", int(sizeof job->dev),
             job->dev);
    if (sys::system(command) != 0) {
        fputs("Fail on erase mtd device!\n", stderr);
        return 1;
    }

    uint8_t* buf = page_buffer();
    NandCursor cursor;
    off_t image_pos = off_t(job->offset);
    int64_t remaining = job->size;
    while (remaining != 0) {
        int at = nand_next_page(dev.get(), geo, &cursor);
        if (at < 0) {
            return 8;
        }
        if (at == 0) {
            break;
        }
        size_t length = page;
        if (pad && remaining < int64_t(page)) {
            length = size_t(remaining);
            memset(buf + length, 0xFF, page - length);
        }
        ssize_t got = sys::pread(image_file.fd(), buf, length, image_pos);
        if (got == 0) {
            fputs("read file return 0 size!\n", stderr);
            break;
        }
        if (got != ssize_t(length)) {
            fputs("File I/O error on input file.\n", stderr);
            return 9;
        }
        if (sys::pwrite(dev.get(), buf, page, off_t(cursor.offset)) != ssize_t(page)) {
            fputs("Pwrite file to mtd fail.\n", stderr);
            return 10;
        }
        remaining -= int64_t(length);
        cursor.offset += page;
        image_pos += off_t(page);
    }
    dev.reset();
    if (remaining > 0) {
        fputs("Data was only partially written due to error\n", stderr);
        return 11;
    }
    sys::sync();
    return 0;
}
