// The base of a delta on the camera: a component as the running slot's partition holds
// it, read where the writer put it (the flash layer's page walk, bad blocks skipped as
// they were when it was written), through a small cache of pages.
#pragma once

#include <cstddef>
#include <cstdint>

#include "delta/vcdiff.h"
#include "flash/flash.h"

namespace delta {

class SlotBase : public Base {
  public:
    enum class Opened {
        kYes,
        kOpenFailed,      // the node does not open, or its geometry cannot be had (errno)
        kNotNand,         // the geometry is no accepted NAND
        kBadBlockFailed,  // a bad-block test failed (errno)
        kEnded,           // the partition's good blocks end before size bytes
        kReadFailed,      // a page does not read (errno)
    };

    SlotBase() = default;
    ~SlotBase();
    SlotBase(const SlotBase&) = delete;
    SlotBase& operator=(const SlotBase&) = delete;

    // Opens the partition node read-only and walks the first size bytes of the component
    // along its good pages, silently: where each run of them lies, and their CRC-32.
    // Prints nothing.
    Opened open(const char* node, uint32_t size);
    // The CRC-32 of the component's size bytes, as read by open.
    uint32_t crc32() const { return crc_; }

    // Inline, so that the class has no key function: a caller built with run-time type
    // information (the tests) then emits its type information itself.
    uint64_t size() const override { return size_; }
    int read(uint64_t offset, uint8_t* buf, size_t size) override {
        return read_at(offset, buf, size);
    }

  private:
    // A run of the component on the partition: from component offset `at` on, its bytes
    // lie from partition offset `flash` on, up to the next run's start.
    struct Run {
        uint32_t at;
        uint32_t flash;
    };
    static constexpr int kLines = 8;

    int read_at(uint64_t offset, uint8_t* buf, size_t size);
    int read_page(uint32_t page, const uint8_t** data);

    flash::Device device_;
    uint32_t size_ = 0;
    uint32_t crc_ = 0;
    Run* runs_ = nullptr;
    int run_count_ = 0;
    int run_capacity_ = 0;
    // The cache: a page per line, chosen by the page's number.
    uint8_t lines_[kLines][flash::kMaxPageSize];
    uint32_t tags_[kLines];
};

}  // namespace delta
