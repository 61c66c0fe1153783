// Small images for tests, built from generated component files.
#include <fstream>
#include <vector>

#include "tools/pack.h"

namespace {

// Deterministic bytes that are neither 0xFF nor a short period, so that a misplaced or
// missing page shows up in a CRC.
bool write_pattern(const std::string& path, size_t size, uint32_t seed) {
    std::vector<char> bytes(size);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = char(x & 0x7F);
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(out);
}

}  // namespace

int pack_test_image(const std::string& output, VersionWord fs_version, DateWord fs_date) {
    PackRequest request;
    request.output = output;
    // Sizes off the page size, so that the padding is part of every test image.
    const std::string ker = output + ".ker";
    const std::string fs = output + ".fs";
    if (!write_pattern(ker, 5000, 1) || !write_pattern(fs, 12000, 2)) {
        std::fprintf(stderr, "upfw-pack: cannot write the components of %s\n", output.c_str());
        return 1;
    }
    request.components[kCompKer] = {ker, fs_version, fs_date};
    request.components[kCompFs] = {fs, fs_version, fs_date};
    return pack_image(request);
}
