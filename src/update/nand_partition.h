// Opening the raw NAND partition of a write or a read-back, and the checks of a write that
// need nothing but the partition's geometry, with the messages and codes they report.
#pragma once

#include <cstdint>

#include "flash/flash.h"

struct WriteJob;

namespace update {

// Opens a partition's device node for reading and writing and checks its geometry. 0 with
// *device open, or after reporting the failure codes::kFlashOpenFailed (the node does not
// open), kFlashInfoFailed (the geometry request fails) or kFlashUnknown (the geometry is
// not accepted). The 32-byte field need not be terminated.
int open_partition(const char (&dev)[32], flash::Device* device);

// Pages of `page` bytes the component occupies. With padding, a partial last page counts
// too: a component that cannot fit must be refused before the erase, not found out after.
uint64_t pages_needed(uint32_t size, uint32_t page, bool pad);

// The writer's size checks against the partition's geometry: 0, or after its message
// codes::kNotPageAligned (an unpadded partial page) or kDoesNotFit (more pages than the
// partition has).
int check_size(const WriteJob& job, const mtd_info_user& geo);

// How the writer treats a block of job's partition that wears out (flash::Worn): the slot
// partitions (ker1, ker2, fs1, fs2) have it marked bad and go on; the boot loader's keeps
// failing, since what the boot ROM makes of a bad block there is not known.
flash::Worn worn_blocks(const WriteJob& job);

}  // namespace update
