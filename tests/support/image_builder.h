// Upgrade images for tests: packed by upfw-pack's writer, then edited byte by byte to make
// broken ones (a good image with one field changed shows the fault best).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/types.h"

namespace testing_support {

struct TestComponent {
    int index;          // ComponentIndex
    std::string bytes;  // empty: absent, only the version is written
    VersionWord version = 0;
    DateWord date = 0;
};

// Packs the components (their files written into dir) and returns the image's bytes.
// Fails the calling test when the writer refuses.
std::string build_image(const std::string& dir, const std::vector<TestComponent>& components,
                        uint64_t ai_mask = 0);

// Offset in the image of a field of entry index (field offsets as in image/image_format.h).
constexpr size_t entry_at(int index, size_t field) {
    return size_t(index) * 80 + field;
}
constexpr size_t kEntryOffset = 0;
constexpr size_t kEntrySize = 4;
constexpr size_t kEntryVersion = 8;
constexpr size_t kEntryDate = 20;
constexpr size_t kEntryName = 24;
constexpr size_t kEntryCrc = 76;

uint32_t le32_at(const std::string& image, size_t offset);
void set_le32_at(std::string& image, size_t offset, uint32_t value);
// Fills the 52-byte name field of entry index with name, zero-padded (no NUL when 52 long).
void set_entry_name(std::string& image, int index, const std::string& name);

// size bytes of a deterministic pattern that differs per seed.
std::string pattern_bytes(size_t size, unsigned seed);

}  // namespace testing_support
