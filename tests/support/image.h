// Upgrade images as files for tests: packed through pack_image from generated component
// files, and broken copies made by damaging a good one.
#pragma once

#include <cstdint>
#include <string>

#include "common/types.h"
#include "tools/pack.h"

namespace testing_support {

// A version and date of the file system that a stock camera's gate accepts.
constexpr VersionWord kPassingFsVersion = 0x2b070051;
constexpr DateWord kPassingFsDate = make_date(2024, 1, 15);

// Writes size bytes of a deterministic pattern (different per seed) to dir/name and
// returns the path.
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

}  // namespace testing_support
