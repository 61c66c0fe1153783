/*
 * Builds update images for tests and damages them in chosen ways. Component files are filled by
 * pattern_bytes, packed by pack_image, and then changed either in the file, by the flip and
 * truncate helpers, or in a string in memory, by the set helpers. keep_crc goes with the latter:
 * it alters four bytes so that a changed string has the CRC of the original again.
 */
#include "support/image.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "common/crc32.h"
#include "image/image_format.h"
#include "support/run.h"

namespace testing_support {

std::string write_component(const std::string& dir, const std::string& name, size_t size,
                            unsigned seed) {
    std::string path = dir + "/" + name;
    write_file(path, pattern_bytes(size, seed));
    return path;
}

std::string pack_file(const PackRequest& request) {
    if (pack_image(request) != 0) {
        throw std::runtime_error("pack_image refused " + request.output);
    }
    return request.output;
}

std::string make_image(const std::string& dir, VersionWord fs_version, DateWord fs_date) {
    PackRequest request;
    request.output = dir + "/image.bin";
    // Neither size is a multiple of 2048 (6244 and 10247 bytes), so both components end in a
    // partly filled page. Different seeds keep their contents apart.
    request.components[kCompKer] = {write_component(dir, "ker.bin", 3 * 2048 + 100, 1), fs_version,
                                    fs_date};
    request.components[kCompFs] = {write_component(dir, "fs.bin", 5 * 2048 + 7, 2), fs_version,
                                   fs_date};
    return pack_file(request);
}

uint32_t image_entry_field(const std::string& path, int component, uint32_t field_offset) {
    std::ifstream in(path, std::ios::binary);
    uint8_t raw[4] = {};
    in.seekg(std::streamoff(kImageEntrySize * uint32_t(component) + field_offset));
    in.read(reinterpret_cast<char*>(raw), 4);
    if (in.gcount() != 4) {
        throw std::runtime_error("no header in " + path);
    }
    return get_le32(raw);
}

void flip_byte(const std::string& path, uint64_t offset) {
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekg(std::streamoff(offset));
    char b = 0;
    if (!f.get(b)) {
        throw std::runtime_error("no byte " + std::to_string(offset) + " in " + path);
    }
    // get moved the position past the byte, so it is set back before writing. Only the lowest bit
    // changes; a second call restores the file.
    f.seekp(std::streamoff(offset));
    f.put(char(b ^ 1));
    if (!f) {
        throw std::runtime_error("cannot write " + path);
    }
}

void flip_crc_byte(const std::string& path, int component) {
    flip_byte(path, kImageEntrySize * uint32_t(component) + 76);
}

void flip_data_byte(const std::string& path, int component, uint32_t offset) {
    // The first field of the component's entry is where its data starts in the image, so offset
    // counts from there.
    flip_byte(path, uint64_t(image_entry_field(path, component, 0)) + offset);
}

void truncate_file(const std::string& path, uint64_t size) {
    if (::truncate(path.c_str(), off_t(size)) != 0) {
        throw std::runtime_error("cannot truncate " + path);
    }
}

std::string build_image(const std::string& dir, const std::vector<TestComponent>& components,
                        uint64_t ai_mask, const std::string& sign_key) {
    PackRequest request;
    request.ai_mask = ai_mask;
    request.sign_key = sign_key;
    request.output = dir + "/packed.bin";
    for (const TestComponent& c : components) {
        PackComponent& p = request.components[c.index];
        p.version = c.version;
        p.date = c.date;
        // A component without bytes keeps its version and date but gets no file.
        if (!c.bytes.empty()) {
            p.file = dir + "/component" + std::to_string(c.index) + ".bin";
            write_file(p.file, c.bytes);
        }
    }
    // A refusal marks the test as failed but does not stop it, unlike the exception of pack_file.
    EXPECT_EQ(pack_image(request), 0);
    return read_file(request.output);
}

uint32_t le32_at(const std::string& image, size_t offset) {
    return get_le32(reinterpret_cast<const uint8_t*>(image.data() + offset));
}

void set_le32_at(std::string& image, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        // Lowest byte first: 0x0102 is stored as 02 01 00 00.
        image[offset + size_t(i)] = char((value >> (8 * i)) & 0xFF);
    }
}

void set_entry_name(std::string& image, int index, const std::string& name) {
    size_t at = entry_at(index, kEntryName);
    // Cleared first so that a shorter name leaves no tail of the old one. A name of 52 bytes or
    // more fills the field and has no terminator.
    std::memset(&image[at], 0, 52);
    std::memcpy(&image[at], name.data(), std::min<size_t>(name.size(), 52));
}

// The same seed gives the same bytes on each run, and a shorter result is the beginning of a
// longer one.
std::string pattern_bytes(size_t size, unsigned seed) {
    std::string out(size, '\0');
    uint32_t x = 0x9E3779B9u * (seed + 1);
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = char(x >> 24);
    }
    return out;
}

// The four bytes from patch_at are changed, so they must lie inside the string and hold nothing
// the test relies on.
void keep_crc(const std::string& original, std::string& changed, size_t patch_at) {
    auto crc = [](const std::string& b) {
        return crc32_update(0, reinterpret_cast<const uint8_t*>(b.data()), uint32_t(b.size()));
    };
    // The CRC is affine in the data: flipping a bit changes it by that bit's own column.
    // Solve for the bits of the patch that cancel the difference (Gaussian elimination over
    // GF(2); 32 consecutive bits always have independent columns).
    const uint32_t base = crc(changed);
    uint32_t target = base ^ crc(original);
    uint32_t pivot[32] = {}, combo[32] = {};
    for (uint32_t bit = 0; bit < 32; ++bit) {
        // Each bit is flipped, measured against base and flipped back, so every column shows the
        // effect of one bit alone.
        changed[patch_at + bit / 8] ^= char(1 << (bit % 8));
        uint32_t column = crc(changed) ^ base;
        changed[patch_at + bit / 8] ^= char(1 << (bit % 8));
        // Records which patch bits were combined into column. It must go through the same XORs as
        // column, or the solution would name the wrong bits.
        uint32_t mask = uint32_t(1) << bit;
        for (int b = 31; b >= 0 && column != 0; --b) {
            if ((column >> b & 1) == 0) {
                continue;
            }
            // pivot[b] has b as its highest bit. A column whose highest bit is taken is reduced by
            // that pivot and tried further down.
            if (pivot[b] == 0) {
                pivot[b] = column;
                combo[b] = mask;
                break;
            }
            column ^= pivot[b];
            mask ^= combo[b];
        }
    }
    uint32_t flips = 0;
    // Goes from high to low because a pivot changes only its own bit and lower ones, so bits
    // already cleared stay clear. If target is 0x5, pivot[2] clears bit 2 and may alter bits 1 and
    // 0, which are handled next.
    for (int b = 31; b >= 0; --b) {
        if ((target >> b & 1) != 0) {
            target ^= pivot[b];
            flips ^= combo[b];
        }
    }
    for (uint32_t bit = 0; bit < 32; ++bit) {
        if ((flips >> bit & 1) != 0) {
            changed[patch_at + bit / 8] ^= char(1 << (bit % 8));
        }
    }
}

}  // namespace testing_support
