// A look at a simulated camera's flash from outside the tool, as another program on the
// flash bus (the boot loader, a person's map) sees it: the geometry and bad blocks from
// ROOT/dev/mtdN.conf, the bytes from ROOT/dev/mtdN with weak cells read flipped. It makes
// no request of the tool's kind, so it counts in no statistics and meets no `fail=` entry.
#pragma once

#include <cstdint>
#include <string>

#include "sim/mtd.h"

class FlashView {
  public:
    // Opens ROOT/dev/mtdN. false, with why set, when the device or its .conf is missing
    // or unreadable.
    bool load(const std::string& root, int mtd, std::string* why);

    const sim::detail::MtdDevice& device() const { return dev_; }
    bool nand() const { return dev_.nand(); }
    uint64_t blocks() const { return dev_.size / dev_.erasesize; }
    bool block_bad(uint64_t block) const { return nand() && dev_.bad.count(block) != 0; }
    // The page unit that programming tears and the map counts in: the NAND page, or a
    // 4 KiB piece of NOR.
    uint32_t page_size() const;

    // length bytes from offset (cut short at the end of the device). false when the
    // file cannot be read.
    bool read(uint64_t offset, size_t length, std::string& out) const;

  private:
    sim::detail::MtdDevice dev_;
};

// True when every byte is 0xFF.
bool all_erased(const std::string& bytes);
