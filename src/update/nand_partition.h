// Opening the raw NAND partition of a write or a read-back, with the messages and codes
// both report.
#pragma once

#include "flash/flash.h"

// Opens a partition's device node for reading and writing and checks its geometry. 0 with
// *device open, or after reporting the failure codes::kFlashOpenFailed (the node does not
// open), kFlashInfoFailed (the geometry request fails) or kFlashUnknown (the geometry is
// not accepted). The 32-byte field need not be terminated.
namespace update {
int open_partition(const char (&dev)[32], flash::Device* device);
}  // namespace update
