#include "delta/slot_base.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/crc32.h"
#include "platform/sys.h"

namespace delta {

namespace {

constexpr uint32_t kNoPage = UINT32_MAX;

// The walk's own result for a page that does not read.
constexpr int kReadFailedCode = 1;
// And for a run that finds no room to be kept.
constexpr int kNoMemoryCode = 2;

}  // namespace

SlotBase::~SlotBase() {
    free(runs_);
}

SlotBase::Opened SlotBase::open(const char* node, uint32_t size) {
    if (device_.open(node, O_RDONLY) != flash::Device::Opened::kYes) {
        return Opened::kOpenFailed;
    }
    const mtd_info_user& geo = device_.info();
    if (!flash::nand_geometry_accepted(geo)) {
        return Opened::kNotNand;
    }
    for (uint32_t& tag : tags_) {
        tag = kNoPage;
    }
    size_ = size;
    crc_ = 0;
    uint32_t pos = 0;
    uint64_t next = UINT64_MAX;
    const int walked = flash::walk_pages(
        device_.fd(), geo, size,
        [&](uint64_t at, uint32_t take) -> int {
            if (at != next) {
                // A bad block was skipped (or this is the first page): a new run.
                if (run_count_ == run_capacity_) {
                    const int capacity = run_capacity_ == 0 ? 8 : 2 * run_capacity_;
                    Run* grown = static_cast<Run*>(realloc(runs_, sizeof(Run) * size_t(capacity)));
                    if (grown == nullptr) {
                        errno = ENOMEM;
                        return kNoMemoryCode;
                    }
                    runs_ = grown;
                    run_capacity_ = capacity;
                }
                runs_[run_count_++] = {pos, uint32_t(at)};
            }
            next = at + geo.writesize;
            const uint8_t* page = nullptr;
            if (read_page(uint32_t(at), &page) != 0) {
                return kReadFailedCode;
            }
            crc_ = crc32_update(crc_, page, take);
            pos += take;
            return 0;
        },
        flash::Walk::kSilent);
    switch (walked) {
        case flash::kWalkDone:
            return Opened::kYes;
        case flash::kWalkEnded:
            return Opened::kEnded;
        case flash::kWalkBadBlockFailed:
            return Opened::kBadBlockFailed;
        default:
            return Opened::kReadFailed;
    }
}

int SlotBase::read_page(uint32_t page, const uint8_t** data) {
    const uint32_t size = device_.info().writesize;
    const int line = int(page / size % kLines);
    if (tags_[line] != page) {
        tags_[line] = kNoPage;
        const ssize_t n = sys::pread(device_.fd(), lines_[line], size, off_t(page));
        if (n != ssize_t(size)) {
            if (n >= 0) {
                errno = EIO;
            }
            return -1;
        }
        tags_[line] = page;
    }
    *data = lines_[line];
    return 0;
}

int SlotBase::read_at(uint64_t offset, uint8_t* buf, size_t size) {
    const uint32_t page = device_.info().writesize;
    if (offset > size_ || size > size_ - offset) {
        errno = EINVAL;
        return -1;
    }
    int run = 0;
    while (size > 0) {
        // The run that holds offset: the last one starting at or before it.
        while (run + 1 < run_count_ && runs_[run + 1].at <= offset) {
            ++run;
        }
        while (runs_[run].at > offset) {
            --run;
        }
        const uint64_t end = run + 1 < run_count_ ? runs_[run + 1].at : size_;
        const uint32_t at = runs_[run].flash + uint32_t(offset - runs_[run].at);
        const uint32_t in_page = at % page;
        size_t take = 0;
        if (in_page == 0 && size >= page) {
            // Whole pages straight into the caller's buffer, as many as the run holds.
            const uint64_t whole = (size < end - offset ? size : end - offset) / page * page;
            take = size_t(whole);
            const ssize_t n = take == 0 ? 0 : sys::pread(device_.fd(), buf, take, off_t(at));
            if (n != ssize_t(take)) {
                if (n >= 0) {
                    errno = EIO;
                }
                return -1;
            }
        }
        if (take == 0) {
            // A part of a page, through the cache.
            const uint8_t* data = nullptr;
            if (read_page(at - in_page, &data) != 0) {
                return -1;
            }
            take = page - in_page < size ? page - in_page : size;
            memcpy(buf, data + in_page, take);
        }
        buf += take;
        offset += take;
        size -= take;
    }
    return 0;
}

}  // namespace delta
