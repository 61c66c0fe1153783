// What the NAND writer and the read-back share: opening a partition with its geometry
// check, and the walk over the partition's good blocks. Sharing one walk is what lets the
// read-back find every page where the writer put it.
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

// Opens a partition's device node for reading and writing and checks its geometry. The
// open descriptor with *geo filled in, or -1 after reporting the failure, with *code 2 (the
// node does not open), 3 (the geometry request fails) or 4 (the geometry is not accepted).
// The 32-byte field need not be terminated.
int nand_open_partition(const char (&dev)[32], mtd_info_user* geo, int* code);

// Position of a walk over a partition: the next page's offset and the erase block last
// tested.
struct NandCursor {
    uint64_t offset = 0;
    uint64_t block_start = UINT64_MAX;
};

// Moves the cursor past bad erase blocks, reporting each one, to the page where the next
// data go. 1 when that page lies inside the partition; 0 when the partition has ended: a
// block there is no block of the partition, so it is not asked about; -1 after reporting a
// failed bad-block request.
int nand_next_page(int fd, const mtd_info_user& geo, NandCursor* cursor);
