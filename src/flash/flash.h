// The small layer over the kernel's MTD character devices that the environment store and
// the NAND writer share: opening a device with its geometry, the bad-block test, the
// erase of a range, and the walk over a partition's good pages. Every request goes
// through the platform seam; the callers print their own messages, except the page walk,
// which reports the bad blocks it skips.
#pragma once

#include <sys/ioctl.h>
// After sys/ioctl.h, which defines the request macros it uses.
#include <mtd/mtd-user.h>

#include <cerrno>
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
// The bytes of the good erase blocks from offset from (a block's start) to the
// partition's end, tested silently. -1 (errno set) when a bad-block test fails.
int64_t good_bytes(int fd, const mtd_info_user& geo, uint64_t from);
// Marks the erase block at offset bad (MEMSETBADBLOCK): the driver records it in its
// bad-block table, and every later bad-block test of it answers bad. 0, or -1 (errno set).
int mark_bad(int fd, uint64_t offset);
// MEMUNLOCK and MEMLOCK of a range. NAND has no locking and answers "not supported".
// 0, or -1 (errno set).
int unlock(int fd, uint64_t start, uint64_t length);
int lock(int fd, uint64_t start, uint64_t length);

// The largest page of an accepted NAND geometry.
constexpr uint32_t kMaxPageSize = 2048;

// True for the four page/OOB pairs of the raw NAND chips this camera is built with, and
// an erase block that is a whole number of such pages.
bool nand_geometry_accepted(const mtd_info_user& geo);

// Whether a walk reports the bad blocks it skips and feeds the progress line (the
// writer's and the read-back's walks), or stays silent (a look at what a partition holds
// before deciding to write it).
enum class Walk { kReported, kSilent };

// Position of a walk over a partition: the next page's offset and the erase block last
// tested.
struct PageCursor {
    uint64_t offset = 0;
    uint64_t block_start = UINT64_MAX;
    Walk walk = Walk::kReported;
};

// Moves the cursor past bad erase blocks, reporting each one (unless the cursor's walk is
// silent), to the page where the next
// data go. 1 when that page lies inside the partition; 0 when the partition has ended: a
// block there is no block of the partition, so it is not asked about; -1 after reporting a
// failed bad-block request.
int next_good_page(int fd, const mtd_info_user& geo, PageCursor* cursor);

// Results of walk_pages and write_pages besides a code of the visitor.
constexpr int kWalkDone = 0;
constexpr int kWalkBadBlockFailed = -1;
constexpr int kWalkEnded = -2;
// write_pages only: a page did not program, and the write cannot go on (errno is the
// program's, or EIO when a worn block could not be left behind).
constexpr int kWalkProgramFailed = -3;

// next_good_page as the walks use it: kWalkDone at a good page, else the walk's end
// (kWalkEnded, the progress line broken, or kWalkBadBlockFailed).
inline int enter_good_page(int fd, const mtd_info_user& geo, PageCursor* cursor) {
    const int at = next_good_page(fd, geo, cursor);
    if (at == 0 && cursor->walk == Walk::kReported) {
        progress::break_line();
    }
    return at > 0 ? kWalkDone : at == 0 ? kWalkEnded : kWalkBadBlockFailed;
}

// The one walk of a component over its partition, for the writer and the read-back alike,
// so that the read-back finds every page where the writer put it. From the partition's
// start, skipping bad erase blocks, calls visit(offset, take) for each good page that
// holds the next take bytes of length (a whole page, or less for the last one). A visit
// returns 0 to go on; anything else ends the walk and is returned. kWalkDone when all of
// length was visited, kWalkEnded when the partition ended first, kWalkBadBlockFailed after
// a reported failed bad-block request. Each visited page feeds the progress line. A
// silent walk (Walk::kSilent) reports nothing and leaves the progress line alone.
template <class Visit>
int walk_pages(int fd, const mtd_info_user& geo, uint64_t length, Visit&& visit,
               Walk walk = Walk::kReported) {
    PageCursor cursor;
    cursor.walk = walk;
    uint64_t remaining = length;
    while (remaining != 0) {
        if (const int rc = enter_good_page(fd, geo, &cursor); rc != kWalkDone) {
            return rc;
        }
        const uint32_t take = remaining < geo.writesize ? uint32_t(remaining) : geo.writesize;
        if (const int rc = visit(cursor.offset, take); rc != 0) {
            return rc;
        }
        if (walk == Walk::kReported) {
            progress::advance(take);
        }
        remaining -= take;
        cursor.offset += geo.writesize;
    }
    return kWalkDone;
}

// How a write treats an erase block that fails with an I/O error of the flash: the
// block wears out. kFail ends the write there; kMark marks the block bad and the write
// goes on in the next good one, while the good blocks after it still hold the rest.
// Errors that are not the flash's (a refused request, a missing device) end the write
// whatever the choice.
enum class Worn { kFail, kMark };

// Outcomes of program_page.
enum class Programmed { kYes, kErased, kFailed };

// Programs one page of page bytes at offset at. A page whose bytes are all 0xFF is not
// programmed (kErased): the erased page already reads so, and programming it spends the
// flash's slowest operation and leaves ECC bytes in the spare area of a page that UBI and
// UBIFS take for free space. kFailed with errno set when the write failed or came short
// (EIO for a short one).
Programmed program_page(int fd, const uint8_t* data, uint32_t page, uint64_t at);

// Erases every good block of the partition itself, one MEMERASE a block, when the
// system's erase program failed. With kMark a block that fails with EIO is marked bad
// (one line on standard error each), provided that a block after the last such one
// erased (the flash is seen working past the worn blocks: a device that fails every erase
// from some request on marks nothing) and the good blocks left hold need bytes of whole
// pages; without a worn block, or when the blocks are not so left, the partition counts
// as not erased. 0 when every good block is erased, -1 when not (nothing marked then).
int erase_worn(int fd, const mtd_info_user& geo, uint64_t need, Worn worn);

namespace detail {

// The worn blocks a write has left and not yet marked: marked once the flash is seen
// working after them (a later page programmed and read back, a later block erased), so
// that a device that fails every request from some point on marks nothing and the write
// fails as it would without marking.
class WornBlocks {
  public:
    static constexpr int kMax = 16;
    // The page of a block whose erase failed.
    static constexpr uint64_t kErase = UINT64_MAX;
    // Adds the block at block with the page whose program failed (kErase: the block's
    // erase failed); false when full.
    bool add(uint64_t block, uint64_t page);
    bool empty() const { return count_ == 0; }
    // Marks every block held, with its line on standard error. 0, or -1 after perror.
    int mark_all(int fd);

  private:
    uint64_t block_[kMax] = {};
    uint64_t page_[kMax] = {};
    int count_ = 0;
};

// True when the good erase blocks from offset from to the partition's end hold bytes
// bytes in whole pages (good_bytes). A failed bad-block test counts as no room.
bool room_from(int fd, const mtd_info_user& geo, uint64_t from, uint64_t bytes);

// True when the page of page bytes at offset at reads back as data: a program that
// really took. A failed read counts as not.
bool reads_back(int fd, const uint8_t* data, uint32_t page, uint64_t at);

}  // namespace detail

// The writer's walk: walk_pages, and programming each page. For each good page that
// takes the next bytes of length, fill(pos, take, block_first, &page) gives the page's
// bytes (page size of them; take of them the component's, from component offset pos;
// block_first when the page is the first of its erase block) and returns 0, or a code
// that ends the walk. With Worn::kMark a page that fails to program with EIO leaves its
// block behind: the component goes on from that block's first page (fill is asked for
// pos again, from where it asked with block_first) in the next good block, and the worn
// block is marked bad once a later page has been programmed and reads back. An erased
// page, which is not programmed, shows nothing of the flash: a component whose pages
// after a worn block are all erased fails with kWalkProgramFailed, nothing marked.
// Results as walk_pages's, and kWalkProgramFailed.
template <class Fill>
int write_pages(int fd, const mtd_info_user& geo, uint64_t length, Worn worn, Fill&& fill) {
    PageCursor cursor;
    detail::WornBlocks left;
    uint64_t pos = 0;
    while (pos < length) {
        if (const int rc = enter_good_page(fd, geo, &cursor); rc != kWalkDone) {
            return rc;
        }
        const uint64_t remaining = length - pos;
        const uint32_t take = remaining < geo.writesize ? uint32_t(remaining) : geo.writesize;
        const uint8_t* page = nullptr;
        if (const int rc = fill(pos, take, cursor.offset == cursor.block_start, &page); rc != 0) {
            return rc;
        }
        const Programmed programmed = program_page(fd, page, geo.writesize, cursor.offset);
        if (programmed == Programmed::kFailed) {
            const int err = errno;
            const uint64_t block = cursor.block_start;
            const uint64_t block_pos = pos - (cursor.offset - block);
            if (err != EIO || worn != Worn::kMark ||
                !detail::room_from(fd, geo, block + geo.erasesize, length - block_pos) ||
                !left.add(block, cursor.offset)) {
                progress::break_line();
                errno = err;
                return kWalkProgramFailed;
            }
            // The next good block takes the component from this block's first page.
            cursor.offset = block + geo.erasesize;
            pos = block_pos;
            continue;
        }
        if (!left.empty() && programmed == Programmed::kYes &&
            detail::reads_back(fd, page, geo.writesize, cursor.offset) && left.mark_all(fd) != 0) {
            errno = EIO;
            return kWalkProgramFailed;
        }
        progress::advance(take);
        pos += take;
        cursor.offset += geo.writesize;
    }
    if (!left.empty()) {
        // No page after the worn blocks showed the flash working.
        progress::break_line();
        errno = EIO;
        return kWalkProgramFailed;
    }
    return kWalkDone;
}

}  // namespace flash
