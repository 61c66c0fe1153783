#include "sim/camera/flash_view.h"

#include <cerrno>
#include <cstring>
#include <fstream>

bool FlashView::load(const std::string& root, int mtd, std::string* why) {
    const std::string dev = "/dev/mtd" + std::to_string(mtd);
    const int err = sim::detail::load_mtd(dev, root + dev, dev_);
    if (err != 0) {
        // The model reports a missing or unreadable description as EIO.
        *why = err == EIO ? root + dev + " is no MTD device (" + root + dev +
                                ".conf missing or unreadable)"
                          : "cannot read " + root + dev + ": " + std::strerror(err);
        return false;
    }
    return true;
}

uint32_t FlashView::page_size() const {
    return nand() ? dev_.writesize : 4096;
}

bool FlashView::read(uint64_t offset, size_t length, std::string& out) const {
    out.clear();
    if (offset >= dev_.size) {
        return true;
    }
    length = size_t(std::min<uint64_t>(length, dev_.size - offset));
    std::ifstream in(dev_.host, std::ios::binary);
    in.seekg(std::streamoff(offset));
    out.resize(length);
    in.read(out.data(), std::streamsize(length));
    if (!in) {
        out.clear();
        return false;
    }
    for (auto it = dev_.weak.lower_bound(offset); it != dev_.weak.end() && *it < offset + length;
         ++it) {
        out[size_t(*it - offset)] ^= 1;
    }
    return true;
}

bool all_erased(const std::string& bytes) {
    return bytes.find_first_not_of('\xFF') == std::string::npos;
}
