#include "update/nand_geometry.h"

#include <cstdio>

#include "platform/sys.h"

bool nand_geometry_accepted(const mtd_info_user& geo) {
    bool pair = (geo.writesize == 512 && geo.oobsize == 16) ||
                (geo.writesize == 256 && geo.oobsize == 8) ||
                (geo.writesize == 2048 && geo.oobsize == 64) ||
                (geo.writesize == 2048 && geo.oobsize == 128);
    // A zero or ragged erase size would make the block walk divide by zero or split pages.
    return pair && geo.erasesize != 0 && geo.erasesize % geo.writesize == 0;
}

int nand_skip_bad_blocks(int fd, const mtd_info_user& geo, NandCursor* cursor) {
    const uint64_t block = uint64_t(geo.erasesize) * kBlockAlignFactor;
    for (;;) {
        uint64_t start = cursor->offset - cursor->offset % block;
        if (start == cursor->block_start || cursor->offset >= geo.size) {
            return 0;
        }
        cursor->block_start = start;
        for (uint32_t k = 0; k < kBlockAlignFactor; ++k) {
            loff_t test = loff_t(start + k * (block / kBlockAlignFactor));
            int bad = sys::ioctl(fd, MEMGETBADBLOCK, &test);
            if (bad < 0) {
                return -1;
            }
            if (bad > 0) {
                fprintf(stderr, "Bad block at %x, %u block(s) from %x will be skipped\n",
                        unsigned(test), kBlockAlignFactor, unsigned(start));
                cursor->offset = start + block;
                break;
            }
        }
    }
}
