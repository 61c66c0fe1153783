// The small layer over the kernel's MTD character devices that the environment store and
// the NAND writer share: opening a device with its geometry, the bad-block test, the
// erase of a range, and the walk over a partition's good pages. Every request goes
// through the platform seam; the callers print their own messages, except the page walk,
// which reports the bad blocks it skips.
#pragma once

#include <sys/ioctl.h>
// After sys/ioctl.h, which defines the request macros it uses.
#include <mtd/mtd-user.h>

#include <cstdint>

#include "flash/progress.h"
#include "platform/unique_fd.h"

namespace flash {

// MTD device types.
constexpr uint8_t kTypeNor = 3;
constexpr uint8_t kTypeNand = 4;

// An open MTD device and its geometry.
class Device {
  public:
    enum class Opened { kYes, kOpenFailed, kInfoFailed };

    Device() = default;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Opens node with flags and asks for its geometry (MEMGETINFO). Prints nothing; errno
    // is the failed call's. After a failed geometry request the device stays open, so
    // that the caller closes it as it reports.
    Opened open(const char* node, int flags);
    // The open descriptor (-1 when the open failed), and the geometry, valid when open
    // gave kYes.
    int fd() const { return fd_.get(); }
    const mtd_info_user& info() const { return info_; }
    // Closes now and returns close's result, for callers that report a failed close.
    int close() { return fd_.close(); }

  private:
    UniqueFd fd_;
    mtd_info_user info_{};
};

// The bad-block test of the erase block at offset (MEMGETBADBLOCK): 0 good, positive bad,
// negative when the request failed (errno set).
int block_is_bad(int fd, uint64_t offset);
// Erases length bytes from start (MEMERASE), whole erase blocks. 0, or -1 (errno set).
int erase(int fd, uint64_t start, uint64_t length);
// MEMUNLOCK and MEMLOCK of a range. NAND has no locking and answers "not supported".
// 0, or -1 (errno set).
int unlock(int fd, uint64_t start, uint64_t length);
int lock(int fd, uint64_t start, uint64_t length);

// The largest page of an accepted NAND geometry.
constexpr uint32_t kMaxPageSize = 2048;

// True for the four page/OOB pairs of the raw NAND chips this camera is built with, and
// an erase block that is a whole number of such pages.
bool nand_geometry_accepted(const mtd_info_user& geo);

// Position of a walk over a partition: the next page's offset and the erase block last
// tested.
struct PageCursor {
    uint64_t offset = 0;
    uint64_t block_start = UINT64_MAX;
};

// Moves the cursor past bad erase blocks, reporting each one, to the page where the next
// data go. 1 when that page lies inside the partition; 0 when the partition has ended: a
// block there is no block of the partition, so it is not asked about; -1 after reporting a
// failed bad-block request.
int next_good_page(int fd, const mtd_info_user& geo, PageCursor* cursor);

// Results of walk_pages besides a code of the visitor.
constexpr int kWalkDone = 0;
constexpr int kWalkBadBlockFailed = -1;
constexpr int kWalkEnded = -2;

// The one walk of a component over its partition, for the writer and the read-back alike,
// so that the read-back finds every page where the writer put it. From the partition's
// start, skipping bad erase blocks, calls visit(offset, take) for each good page that
// holds the next take bytes of length (a whole page, or less for the last one). A visit
// returns 0 to go on; anything else ends the walk and is returned. kWalkDone when all of
// length was visited, kWalkEnded when the partition ended first, kWalkBadBlockFailed after
// a reported failed bad-block request. Each visited page feeds the progress line.
template <class Visit>
int walk_pages(int fd, const mtd_info_user& geo, uint64_t length, Visit&& visit) {
    PageCursor cursor;
    uint64_t remaining = length;
    while (remaining != 0) {
        const int at = next_good_page(fd, geo, &cursor);
        if (at < 0) {
            return kWalkBadBlockFailed;
        }
        if (at == 0) {
            progress::break_line();
            return kWalkEnded;
        }
        const uint32_t take = remaining < geo.writesize ? uint32_t(remaining) : geo.writesize;
        if (const int rc = visit(cursor.offset, take); rc != 0) {
            return rc;
        }
        progress::advance(take);
        remaining -= take;
        cursor.offset += geo.writesize;
    }
    return kWalkDone;
}

}  // namespace flash
