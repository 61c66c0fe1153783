// The model of an MTD character device over its backing file ROOT/dev/mtdN.
//
// The device's geometry and faults come from ROOT/dev/mtdN.conf (keys type, erasesize,
// writesize, oobsize, bad, marked, fail, weak), read when the device is opened; a block
// the tool marks bad (MEMSETBADBLOCK) is added to its marked= line, the device's
// bad-block table, which later opens read. The flash content
// is the backing file itself, read and written in place: programming ANDs the new bytes
// into the stored ones, erasing sets a block to 0xFF.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sim/conf.h"
#include "sim/state.h"

namespace sim::detail {

struct MtdDevice {
    std::string dev;   // as the tool names it, for counters and statistics
    std::string host;  // the backing file
    uint8_t type = 0;
    uint32_t flags = 0;
    uint64_t size = 0;
    uint32_t erasesize = 131072;
    uint32_t writesize = 1;
    uint32_t oobsize = 0;
    std::set<uint64_t> bad;     // erase-block indices: bad= and marked=
    std::set<uint64_t> marked;  // of those, the blocks marked bad by MEMSETBADBLOCK
    std::set<uint64_t> weak;    // byte offsets
    std::vector<CountedEntry> fail;
    // Worn flash, from fail= entries erase:B[:ERRNO] and write:P: erase blocks whose erase
    // fails (with EIO after erasing the block, as worn flash does, or refused untouched
    // with the chosen error), pages (by index in the device) whose program fails, every
    // time.
    std::map<uint64_t, int> worn_blocks;
    std::set<uint64_t> worn_pages;

    bool nand() const;
    bool block_bad(uint64_t offset) const;
};

// True when host (a resolved path) is an MTD device: inside ROOT/dev/ with a .conf beside.
bool is_mtd_path(const std::string& host);

// Reads the description and the size of the device. 0 or an errno value.
int load_mtd(const std::string& dev, const std::string& host, MtdDevice& out);

// Counts one request of the tool on the device; true when its fail list makes it fail.
bool request_fails(const MtdDevice& d, const std::string& request);

// Reads and writes at a flash offset through the backing descriptor; -1 with errno set.
ssize_t mtd_read(const OpenFile& f, int fd, void* buf, size_t count, off_t offset);
ssize_t mtd_write(const OpenFile& f, int fd, const void* buf, size_t count, off_t offset);

// MTD requests that take a record.
int mtd_ioctl(const OpenFile& f, int fd, unsigned long request, void* arg);

// Erases the blocks [start, start + length); with skip_bad the bad ones are passed over
// (flash_erase), otherwise the first bad one stops the erase with EIO (MEMERASE). A worn
// block stops it with its error either way, its offset in *failed_at when given.
// 0 or an errno value.
int mtd_erase(const MtdDevice& d, int fd, uint64_t start, uint64_t length, bool skip_bad,
              uint64_t* failed_at = nullptr);

}  // namespace sim::detail
