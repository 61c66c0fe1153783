// Upgrade images for tests: packed through pack_image from generated component files, and
// broken copies made by editing a good one (a good image with one field changed shows the
// fault best), either as a file or as bytes in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/types.h"
#include "tools/pack.h"

namespace testing_support {

// A version and date of the file system that a stock camera's gate accepts.
constexpr VersionWord kPassingFsVersion = 0x2b070051;
constexpr DateWord kPassingFsDate = make_date(2024, 1, 15);

// Writes pattern_bytes(size, seed) to dir/name and returns the path.
std::string write_component(const std::string& dir, const std::string& name, size_t size,
                            unsigned seed);

// Packs the request; throws when pack_image refuses. Returns request.output.
std::string pack_file(const PackRequest& request);

// An image in dir (dir/image.bin) with "ker" and "fs" of a few pages each, fs and ker
// carrying version and date: with the defaults it passes the gate of a stock camera.
std::string make_image(const std::string& dir, VersionWord fs_version = kPassingFsVersion,
                       DateWord fs_date = kPassingFsDate);

// Entry fields of the header, decoded from the file.
uint32_t image_entry_field(const std::string& path, int component, uint32_t field_offset);

// Damage: flip bit 0 of the byte at offset; flip bit 0 of a component's stored crc32;
// flip bit 0 of the byte at offset within a component's data; cut the file to size.
void flip_byte(const std::string& path, uint64_t offset);
void flip_crc_byte(const std::string& path, int component);
void flip_data_byte(const std::string& path, int component, uint32_t offset);
void truncate_file(const std::string& path, uint64_t size);

// Images as bytes in memory.

struct TestComponent {
    int index;          // ComponentIndex
    std::string bytes;  // empty: absent, only the version is written
    VersionWord version = 0;
    DateWord date = 0;
};

// Packs the components (their files written into dir) and returns the image's bytes,
// signed with the secret key file sign_key when one is given. Fails the calling test when
// the writer refuses.
std::string build_image(const std::string& dir, const std::vector<TestComponent>& components,
                        uint64_t ai_mask = 0, const std::string& sign_key = "");

// Offset in the image of a field of entry index (field offsets as in image/image_format.h).
constexpr size_t entry_at(int index, size_t field) {
    return size_t(index) * 80 + field;
}
constexpr size_t kEntryOffset = 0;
constexpr size_t kEntrySize = 4;
constexpr size_t kEntryVersion = 8;
constexpr size_t kEntryAddr = 12;
constexpr size_t kEntryFlag = 16;
constexpr size_t kEntryDate = 20;
constexpr size_t kEntryName = 24;
constexpr size_t kEntryCrc = 76;

uint32_t le32_at(const std::string& image, size_t offset);
void set_le32_at(std::string& image, size_t offset, uint32_t value);
// Fills the 52-byte name field of entry index with name, zero-padded (no NUL when 52 long).
void set_entry_name(std::string& image, int index, const std::string& name);

// Changes the 4 bytes of changed at patch_at so that its CRC-32 is that of original again
// (same length): a forger's edit that a CRC check cannot see.
void keep_crc(const std::string& original, std::string& changed, size_t patch_at);

// size bytes of a deterministic pattern that differs per seed.
std::string pattern_bytes(size_t size, unsigned seed);

}  // namespace testing_support
