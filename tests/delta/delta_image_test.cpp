// The delta header: what it must say about the new image that follows it.
#include "delta/delta_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/crc32.h"

namespace {

// A new image's header carrying ker, fs and tool, each of one page.
UpgradeImageHeader image_header() {
    UpgradeImageHeader h{};
    for (int i : {int(kCompKer), int(kCompFs), int(kCompTool)}) {
        uint8_t* e = h.raw + kImageEntrySize * uint32_t(i);
        put_le32(e, 2048 + 2048 * uint32_t(i));
        put_le32(e + 4, 2048);
    }
    return h;
}

delta::DeltaHeader good() {
    delta::DeltaHeader d{};
    d.ker = {0x2b070050, 4096, 0x11111111};
    d.fs = {0x2b070050, 8192, 0x22222222};
    d.carried[kCompKer] = delta::Carried::kDelta;
    d.length[kCompKer] = 100;
    d.carried[kCompFs] = delta::Carried::kDelta;
    d.length[kCompFs] = 300;
    d.carried[kCompTool] = delta::Carried::kWhole;
    d.length[kCompTool] = 2048;
    return d;
}

TEST(DeltaImage, DecodesWhatItEncodes) {
    uint8_t raw[delta::kDeltaHeaderSize];
    delta::encode_delta_header(good(), raw);
    delta::DeltaHeader got{};
    const char* why = nullptr;
    ASSERT_EQ(delta::decode_delta_header(raw, image_header(), &got, &why), 0) << why;
    EXPECT_EQ(got.fs.crc32, 0x22222222u);
    EXPECT_EQ(delta::base_entry(got, kCompKer).size, 4096u);
    EXPECT_EQ(got.carried[kCompTool], delta::Carried::kWhole);
    EXPECT_EQ(got.length[kCompFs], 300u);
}

TEST(DeltaImage, RefusesAHeaderThatDoesNotHoldTogether) {
    struct Case {
        const char* name;
        void (*edit)(delta::DeltaHeader&);
        const char* why;
    };
    const std::vector<Case> cases = {
        {"a whole component of another length",
         [](delta::DeltaHeader& d) { d.length[kCompTool] = 2047; },
         "components that do not match the image header"},
        {"a component the image lacks",
         [](delta::DeltaHeader& d) {
             d.carried[kCompCmd] = delta::Carried::kWhole;
             d.length[kCompCmd] = 2048;
         },
         "components that do not match the image header"},
        {"a component the image carries left out",
         [](delta::DeltaHeader& d) { d.carried[kCompTool] = delta::Carried::kAbsent; },
         "components that do not match the image header"},
        {"a delta of the blob",
         [](delta::DeltaHeader& d) { d.carried[kCompTool] = delta::Carried::kDelta; },
         "components that do not match the image header"},
        {"a delta against a kernel the base lacks", [](delta::DeltaHeader& d) { d.ker.size = 0; },
         "components that do not match the image header"},
        {"an empty delta", [](delta::DeltaHeader& d) { d.length[kCompFs] = 0; },
         "components that do not match the image header"},
        {"an unknown way", [](delta::DeltaHeader& d) { d.carried[kCompFs] = delta::Carried(3); },
         "components that do not match the image header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delta::DeltaHeader d = good();
        c.edit(d);
        uint8_t raw[delta::kDeltaHeaderSize];
        delta::encode_delta_header(d, raw);
        delta::DeltaHeader got{};
        const char* why = nullptr;
        EXPECT_EQ(delta::decode_delta_header(raw, image_header(), &got, &why), -1);
        EXPECT_STREQ(why, c.why);
    }
    uint8_t raw[delta::kDeltaHeaderSize];
    delta::DeltaHeader got{};
    const char* why = nullptr;
    delta::encode_delta_header(good(), raw);
    raw[20] ^= 1;
    EXPECT_EQ(delta::decode_delta_header(raw, image_header(), &got, &why), -1);
    EXPECT_STREQ(why, "damaged delta header");
    delta::encode_delta_header(good(), raw);
    raw[8] = 2;
    put_le32(raw + 124, crc32_update(0, raw, 124));
    EXPECT_EQ(delta::decode_delta_header(raw, image_header(), &got, &why), -1);
    EXPECT_STREQ(why, "unknown delta format version");
    raw[0] = 'U';
    EXPECT_EQ(delta::decode_delta_header(raw, image_header(), &got, &why), -1);
    EXPECT_STREQ(why, "no delta image");
}

}  // namespace
