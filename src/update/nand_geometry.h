// What the NAND writer and the read-back share: the accepted geometries and the walk over
// the partition's good blocks. Sharing one walk is what lets the read-back find every page
// where the writer put it.
#pragma once

#include <sys/ioctl.h>
// After sys/ioctl.h, which defines the request macros it uses.
#include <mtd/mtd-user.h>

#include <cstdint>

// Erase blocks tested per erase block of the driver: every block is tested once, at its
// first byte.
constexpr uint32_t kBlockAlignFactor = 1;
// The largest page of an accepted geometry.
constexpr uint32_t kMaxPageSize = 2048;

// True for the four page/OOB pairs of the raw NAND chips this camera is built with, and
// an erase block that is a whole number of such pages.
bool nand_geometry_accepted(const mtd_info_user& geo);

// Position of a walk over a partition: the next page's offset and the erase block last
// tested.
struct NandCursor {
    uint64_t offset = 0;
    uint64_t block_start = UINT64_MAX;
};

// Moves the cursor past bad erase blocks, reporting each one. Stops at the partition's
// end: a block there is no block of the partition, so it is not asked about. 0, or -1
// with errno set when a bad-block request failed.
int nand_skip_bad_blocks(int fd, const mtd_info_user& geo, NandCursor* cursor);
