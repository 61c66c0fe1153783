/*
 * Opens a flash partition and walks its good erase blocks. nand_open_partition hands out a
 * descriptor only once the geometry is accepted, and nand_next_page relies on that when it divides
 * by the erase size. The cursor carries the walk between calls: the caller advances its offset
 * past the pages it has handled, and a newly entered block is tested before a page in it is
 * offered.
 */
#include "update/nand_geometry.h"

#include <fcntl.h>

#include <cstdio>
#include <cstring>

#include "platform/sys.h"
#include "platform/unique_fd.h"

bool nand_geometry_accepted(const mtd_info_user& geo) {
    bool pair = (geo.writesize == 512 && geo.oobsize == 16) ||
                (geo.writesize == 256 && geo.oobsize == 8) ||
                (geo.writesize == 2048 && geo.oobsize == 64) ||
                (geo.writesize == 2048 && geo.oobsize == 128);
    // A zero or ragged erase size would make the block walk divide by zero or split pages.
    return pair && geo.erasesize != 0 && geo.erasesize % geo.writesize == 0;
}

int nand_open_partition(const char (&dev)[32], mtd_info_user* geo, int* code) {
    // The extra zero byte terminates a name that fills all 32 bytes.
    char node[sizeof dev + 1] = {};
    memcpy(node, dev, sizeof dev);
    UniqueFd fd(sys::open(node, O_RDWR));
    if (!fd.ok()) {
        perror("open flash");
        *code = 2;
        return -1;
    }
    *geo = mtd_info_user{};
    if (sys::ioctl(fd.get(), MEMGETINFO, geo) < 0) {
        perror("MEMGETINFO");
        *code = 3;
        return -1;
    }
    if (!nand_geometry_accepted(*geo)) {
        fputs("Unknown flash (not normal NAND)\n", stderr);
        *code = 4;
        return -1;
    }
    // Without release, the destructor would close the descriptor on return.
    return fd.release();
}

int nand_next_page(int fd, const mtd_info_user& geo, NandCursor* cursor) {
    const uint64_t block = uint64_t(geo.erasesize) * kBlockAlignFactor;
    for (;;) {
        if (cursor->offset >= geo.size) {
            return 0;
        }
        uint64_t start = cursor->offset - cursor->offset % block;
        // With blocks of 131072 bytes, offset 133120 lies in the block at 131072; if that was the
        // last one tested, no new request is needed. The initial UINT64_MAX matches no block
        // start, so the first block is tested too.
        if (start == cursor->block_start) {
            return 1;
        }
        cursor->block_start = start;
        for (uint32_t k = 0; k < kBlockAlignFactor; ++k) {
            loff_t test = loff_t(start + k * (block / kBlockAlignFactor));
            int bad = sys::ioctl(fd, MEMGETBADBLOCK, &test);
            if (bad < 0) {
                perror("ioctl get bad block");
                return -1;
            }
            if (bad > 0) {
                fprintf(stderr, "Bad block at %x, %u block(s) from %x will be skipped\n",
                        unsigned(test), kBlockAlignFactor, unsigned(start));
                // The outer loop then checks the next block's range and state as well, so one call
                // passes a whole run of bad blocks.
                cursor->offset = start + block;
                break;
            }
        }
    }
}
