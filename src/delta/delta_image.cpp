#include "delta/delta_image.h"

#include <cstring>

#include "common/crc32.h"

namespace delta {

namespace {

constexpr uint32_t kBaseAt = 16;
constexpr uint32_t kCarriedAt = 40;
constexpr uint32_t kCrcAt = 124;

BaseEntry get_base(const uint8_t* p) {
    return {get_le32(p), get_le32(p + 4), get_le32(p + 8)};
}

void put_base(uint8_t* p, const BaseEntry& e) {
    put_le32(p, e.version);
    put_le32(p + 4, e.size);
    put_le32(p + 8, e.crc32);
}

}  // namespace

bool is_delta_image(const uint8_t* start) {
    return memcmp(start, kDeltaMagic, sizeof kDeltaMagic) == 0;
}

int decode_delta_header(const uint8_t raw[kDeltaHeaderSize], const UpgradeImageHeader& image,
                        DeltaHeader* out, const char** why) {
    if (!is_delta_image(raw)) {
        *why = "no delta image";
        return -1;
    }
    if (crc32_update(0, raw, kCrcAt) != get_le32(raw + kCrcAt)) {
        *why = "damaged delta header";
        return -1;
    }
    if (get_le32(raw + 8) != kDeltaVersion || get_le32(raw + 12) != kDeltaHeaderSize) {
        *why = "unknown delta format version";
        return -1;
    }
    out->ker = get_base(raw + kBaseAt);
    out->fs = get_base(raw + kBaseAt + 12);
    for (int i = 0; i < kComponentCount; ++i) {
        const uint32_t carried = get_le32(raw + kCarriedAt + 8 * i);
        const uint32_t length = get_le32(raw + kCarriedAt + 8 * i + 4);
        const ImageEntry entry = image_entry(image, i);
        const bool base_has =
            (i == kCompKer && out->ker.size != 0) || (i == kCompFs && out->fs.size != 0);
        const bool fits = carried == uint32_t(Carried::kAbsent) ? !entry.present() && length == 0
                          : carried == uint32_t(Carried::kWhole)
                              ? entry.present() && length == entry.size
                              : carried == uint32_t(Carried::kDelta) && entry.present() &&
                                    base_has && length != 0;
        if (!fits) {
            *why = "components that do not match the image header";
            return -1;
        }
        out->carried[i] = Carried(carried);
        out->length[i] = length;
    }
    return 0;
}

void encode_delta_header(const DeltaHeader& header, uint8_t out[kDeltaHeaderSize]) {
    memset(out, 0, kDeltaHeaderSize);
    memcpy(out, kDeltaMagic, sizeof kDeltaMagic);
    put_le32(out + 8, kDeltaVersion);
    put_le32(out + 12, kDeltaHeaderSize);
    put_base(out + kBaseAt, header.ker);
    put_base(out + kBaseAt + 12, header.fs);
    for (int i = 0; i < kComponentCount; ++i) {
        put_le32(out + kCarriedAt + 8 * i, uint32_t(header.carried[i]));
        put_le32(out + kCarriedAt + 8 * i + 4, header.length[i]);
    }
    put_le32(out + kCrcAt, crc32_update(0, out, kCrcAt));
}

}  // namespace delta
