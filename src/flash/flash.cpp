#include "flash/flash.h"

#include <cstdio>

#include "flash/progress.h"
#include "platform/sys.h"

namespace flash {

namespace {

// Erase blocks tested per erase block of the driver: every block is tested once, at its
// first byte.
constexpr uint32_t kBlockAlignFactor = 1;

int range_request(int fd, unsigned long request, uint64_t start, uint64_t length) {
    erase_info_user region{uint32_t(start), uint32_t(length)};
    return sys::ioctl(fd, request, &region);
}

}  // namespace

Device::Opened Device::open(const char* node, int flags) {
    fd_.reset();
    info_ = mtd_info_user{};
    const int fd = sys::open(node, flags);
    if (fd < 0) {
        return Opened::kOpenFailed;
    }
    fd_ = UniqueFd(fd);
    if (sys::ioctl(fd, MEMGETINFO, &info_) < 0) {
        return Opened::kInfoFailed;
    }
    return Opened::kYes;
}

int block_is_bad(int fd, uint64_t offset) {
    loff_t at = loff_t(offset);
    return sys::ioctl(fd, MEMGETBADBLOCK, &at);
}

int erase(int fd, uint64_t start, uint64_t length) {
    return range_request(fd, MEMERASE, start, length) == 0 ? 0 : -1;
}

int unlock(int fd, uint64_t start, uint64_t length) {
    return range_request(fd, MEMUNLOCK, start, length) == 0 ? 0 : -1;
}

int lock(int fd, uint64_t start, uint64_t length) {
    return range_request(fd, MEMLOCK, start, length) == 0 ? 0 : -1;
}

bool nand_geometry_accepted(const mtd_info_user& geo) {
    bool pair = (geo.writesize == 512 && geo.oobsize == 16) ||
                (geo.writesize == 256 && geo.oobsize == 8) ||
                (geo.writesize == 2048 && geo.oobsize == 64) ||
                (geo.writesize == 2048 && geo.oobsize == 128);
    // A zero or ragged erase size would make the block walk divide by zero or split pages.
    return pair && geo.erasesize != 0 && geo.erasesize % geo.writesize == 0;
}

int next_good_page(int fd, const mtd_info_user& geo, PageCursor* cursor) {
    const uint64_t block = uint64_t(geo.erasesize) * kBlockAlignFactor;
    for (;;) {
        if (cursor->offset >= geo.size) {
            return 0;
        }
        uint64_t start = cursor->offset - cursor->offset % block;
        if (start == cursor->block_start) {
            return 1;
        }
        cursor->block_start = start;
        for (uint32_t k = 0; k < kBlockAlignFactor; ++k) {
            const uint64_t test = start + k * (block / kBlockAlignFactor);
            int bad = block_is_bad(fd, test);
            if (bad != 0) {
                progress::break_line();
            }
            if (bad < 0) {
                perror("ioctl get bad block");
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

}  // namespace flash
