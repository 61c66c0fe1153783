#include "flash/flash.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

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

int mark_bad(int fd, uint64_t offset) {
    loff_t at = loff_t(offset);
    return sys::ioctl(fd, MEMSETBADBLOCK, &at) == 0 ? 0 : -1;
}

int64_t good_bytes(int fd, const mtd_info_user& geo, uint64_t from) {
    uint64_t good = 0;
    for (uint64_t block = from; block < geo.size; block += geo.erasesize) {
        const int bad = block_is_bad(fd, block);
        if (bad < 0) {
            return -1;
        }
        good += bad == 0 ? geo.erasesize : 0;
    }
    return int64_t(good);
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
        // Still inside the block last tested: no division (a 64-bit one is a call of a
        // hundred instructions on the camera's 32-bit core, twice a page).
        if (cursor->block_start != UINT64_MAX && cursor->offset >= cursor->block_start &&
            cursor->offset - cursor->block_start < block) {
            return 1;
        }
        uint64_t start = cursor->offset - cursor->offset % block;
        if (start == cursor->block_start) {
            return 1;
        }
        cursor->block_start = start;
        for (uint32_t k = 0; k < kBlockAlignFactor; ++k) {
            const uint64_t test = start + k * (block / kBlockAlignFactor);
            int bad = block_is_bad(fd, test);
            const bool report = cursor->walk == Walk::kReported;
            if (bad != 0 && report) {
                progress::break_line();
            }
            if (bad < 0) {
                if (report) {
                    perror("ioctl get bad block");
                }
                return -1;
            }
            if (bad > 0) {
                if (report) {
                    fprintf(stderr, "Bad block at %x, %u block(s) from %x will be skipped\n",
                            unsigned(test), kBlockAlignFactor, unsigned(start));
                }
                cursor->offset = start + block;
                break;
            }
        }
    }
}

namespace {

// True when all size bytes are 0xFF. Compared a word at a time: a page of data almost
// always differs in its first word, so the test costs next to nothing.
bool all_ff(const uint8_t* data, uint32_t size) {
    uint32_t at = 0;
    for (; at + sizeof(uint32_t) <= size; at += sizeof(uint32_t)) {
        uint32_t word;
        memcpy(&word, data + at, sizeof word);
        if (word != 0xFFFFFFFFu) {
            return false;
        }
    }
    for (; at < size; ++at) {
        if (data[at] != 0xFF) {
            return false;
        }
    }
    return true;
}

// Erases the block at offset, one request. 0, or the request's errno.
int erase_block(int fd, uint64_t offset, uint32_t size) {
    return erase(fd, offset, size) == 0 ? 0 : errno;
}

}  // namespace

Programmed program_page(int fd, const uint8_t* data, uint32_t page, uint64_t at) {
    if (all_ff(data, page)) {
        return Programmed::kErased;
    }
    const ssize_t put = sys::pwrite(fd, data, page, off_t(at));
    if (put == ssize_t(page)) {
        return Programmed::kYes;
    }
    if (put >= 0) {
        errno = EIO;
    }
    return Programmed::kFailed;
}

int erase_worn(int fd, const mtd_info_user& geo, uint64_t need, Worn worn) {
    detail::WornBlocks left;
    bool erased_after = false;  // a block erased after the last worn one
    uint64_t good = 0;
    for (uint64_t block = 0; block < geo.size; block += geo.erasesize) {
        const int bad = block_is_bad(fd, block);
        if (bad < 0) {
            return -1;
        }
        if (bad > 0) {
            continue;
        }
        const int err = erase_block(fd, block, geo.erasesize);
        if (err == 0) {
            erased_after = true;
            good += geo.erasesize;
        } else if (err != EIO || worn != Worn::kMark ||
                   !left.add(block, detail::WornBlocks::kErase)) {
            return -1;
        } else {
            erased_after = false;
        }
    }
    // Without a block that erased after the worn ones, the device itself may have failed
    // from some request on; without a worn block, the erase program failed for a reason
    // of its own.
    const uint64_t pages = (need + geo.writesize - 1) / geo.writesize;
    if (left.empty() || !erased_after || pages * geo.writesize > good) {
        return -1;
    }
    return left.mark_all(fd);
}

namespace detail {

bool WornBlocks::add(uint64_t block, uint64_t page) {
    if (count_ == kMax) {
        return false;
    }
    block_[count_] = block;
    page_[count_] = page;
    ++count_;
    return true;
}

int WornBlocks::mark_all(int fd) {
    progress::break_line();
    for (int i = 0; i < count_; ++i) {
        if (mark_bad(fd, block_[i]) != 0) {
            perror("MEMSETBADBLOCK");
            return -1;
        }
        if (page_[i] == kErase) {
            fprintf(stderr, "Block at %x does not erase: marked bad\n", unsigned(block_[i]));
        } else {
            fprintf(stderr, "Page at %x does not program: block at %x marked bad\n",
                    unsigned(page_[i]), unsigned(block_[i]));
        }
    }
    count_ = 0;
    return 0;
}

bool room_from(int fd, const mtd_info_user& geo, uint64_t from, uint64_t bytes) {
    const int64_t good = good_bytes(fd, geo, from);
    const uint64_t pages = (bytes + geo.writesize - 1) / geo.writesize;
    return good >= 0 && pages * geo.writesize <= uint64_t(good);
}

bool reads_back(int fd, const uint8_t* data, uint32_t page, uint64_t at) {
    uint8_t stored[kMaxPageSize];
    return page <= sizeof stored && sys::pread(fd, stored, page, off_t(at)) == ssize_t(page) &&
           memcmp(stored, data, page) == 0;
}

}  // namespace detail

}  // namespace flash
