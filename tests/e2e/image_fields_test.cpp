// The image header as the tool reads it: one image whose every field of every entry holds
// a value of its own, so that a field decoded from another's place shows in the decoded
// entries, the listing, the CRC check's printout and the update run's job printout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/image_format.h"
#include "sim/camera/camera.h"
#include "support/image.h"
#include "support/run.h"

namespace ts = testing_support;

namespace {

struct Fields {
    int index;
    size_t file_size;  // bytes of data, before the padding
    VersionWord version;
    uint32_t addr;
    uint32_t flag;
    DateWord date;
    uint32_t offset;  // where the packer puts the data, and the padded size
    uint32_t size;
};

// No two fields anywhere hold the same value. The file system and kernel versions are
// newer than a stock camera's and its boot loader is older than the installed one, so
// that the gate passes and the run writes ker2 and fs2 only.
const Fields kFields[] = {
    {kCompCmd, 2000, 0x2b070054, 0x41000011, 0xF1000022, make_date(2024, 1, 19), 0x800, 0x800},
    {kCompBld, 70000, 0x2b000104, 0x41000111, 0xF1000122, make_date(2023, 5, 2), 0x1000, 0x20000},
    {kCompKer, 4000, 0x2b070053, 0x41000211, 0xF1000222, make_date(2024, 1, 17), 0x21000, 0x1000},
    {kCompFs, 6100, 0x2b070052, 0x41000311, 0xF1000322, make_date(2024, 1, 16), 0x22000, 0x1800},
    {kCompTool, 8000, 0x2b070055, 0x41000411, 0xF1000422, make_date(2024, 1, 20), 0x23800, 0x2000},
    {kCompBld2, 140000, 0x2b000203, 0x41000511, 0xF1000522, make_date(2023, 5, 3), 0x25800,
     0x40000},
};

std::string hex8(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

}  // namespace

TEST(ImageFields, EveryEntryFieldIsReadFromItsOwnPlace) {
    const std::string work = ts::make_temp_dir();
    std::vector<ts::TestComponent> components;
    for (const Fields& f : kFields) {
        components.push_back(
            {f.index, ts::pattern_bytes(f.file_size, unsigned(f.index) + 1), f.version, f.date});
    }
    std::string image = ts::build_image(work, components);
    // addr and flag are shown only; the packer leaves them 0. The CRCs do not cover them.
    for (const Fields& f : kFields) {
        ts::set_le32_at(image, ts::entry_at(f.index, ts::kEntryAddr), f.addr);
        ts::set_le32_at(image, ts::entry_at(f.index, ts::kEntryFlag), f.flag);
    }

    UpgradeImageHeader header;
    std::copy(image.begin(), image.begin() + kImageHeaderSize, header.raw);
    for (const Fields& f : kFields) {
        SCOPED_TRACE(kComponentNames[f.index]);
        const ImageEntry e = image_entry(header, f.index);
        EXPECT_EQ(e.offset, f.offset);
        EXPECT_EQ(e.size, f.size);
        EXPECT_EQ(e.version, f.version);
        EXPECT_EQ(e.addr, f.addr);
        EXPECT_EQ(e.flag, f.flag);
        EXPECT_EQ(e.date, f.date);
        EXPECT_STREQ(e.name, kComponentNames[f.index]);
        EXPECT_EQ(e.crc32, ts::le32_at(image, ts::entry_at(f.index, ts::kEntryCrc)));
    }
    if (!TESTS_CAN_SPAWN) {
        GTEST_SKIP() << NO_SPAWN_REASON;
    }

    const std::string camera = work + "/cam";
    ASSERT_EQ(camera_init(camera, CameraOptions{}), 0);
    ts::write_file(camera + "/dev/shm/updateFM.bin", image);
    auto crc = [&](int index) { return hex8(ts::le32_at(image, ts::entry_at(index, 76))); };
    ts::RunResult list = ts::update_sim(camera, {"-l"});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out,
              "List upfw /dev/shm/updateFM.bin infomation.\n"
              "Image info: \n"
              "cmd: \n"
              "offset  = 0x00000800\n"
              "size    = 2 K\n"
              "addr    = 0x41000011\n"
              "flag    = 0xF1000022\n"
              "date    = 2024/1/19\n"
              "crc32   = " +
                  crc(kCompCmd) +
                  "\n"
                  "version = 43.7.0.84\n"
                  "bld: \n"
                  "offset  = 0x00001000\n"
                  "size    = 128 K\n"
                  "addr    = 0x41000111\n"
                  "flag    = 0xF1000122\n"
                  "date    = 2023/5/2\n"
                  "crc32   = " +
                  crc(kCompBld) +
                  "\n"
                  "version = 43.0.1.4\n"
                  "ker: \n"
                  "offset  = 0x00021000\n"
                  "size    = 4 K\n"
                  "addr    = 0x41000211\n"
                  "flag    = 0xF1000222\n"
                  "date    = 2024/1/17\n"
                  "crc32   = " +
                  crc(kCompKer) +
                  "\n"
                  "version = 43.7.0.83\n"
                  "fs: \n"
                  "offset  = 0x00022000\n"
                  "size    = 6 K\n"
                  "addr    = 0x41000311\n"
                  "flag    = 0xF1000322\n"
                  "date    = 2024/1/16\n"
                  "crc32   = " +
                  crc(kCompFs) +
                  "\n"
                  "version = 43.7.0.82\n"
                  "tool: \n"
                  "offset  = 0x00023800\n"
                  "size    = 8 K\n"
                  "addr    = 0x41000411\n"
                  "flag    = 0xF1000422\n"
                  "date    = 2024/1/20\n"
                  "crc32   = " +
                  crc(kCompTool) +
                  "\n"
                  "version = 43.7.0.85\n"
                  "bld2: \n"
                  "offset  = 0x00025800\n"
                  "size    = 256 K\n"
                  "addr    = 0x41000511\n"
                  "flag    = 0xF1000522\n"
                  "date    = 2023/5/3\n"
                  "crc32   = " +
                  crc(kCompBld2) +
                  "\n"
                  "version = 43.0.2.3\n");
    EXPECT_EQ(list.err, "");

    // The update's CRC check and its job printout show the same words.
    ts::RunResult update = ts::update_sim(camera, {"-u"});
    EXPECT_EQ(update.status, 0) << update.err;
    for (const Fields& f : kFields) {
        SCOPED_TRACE(kComponentNames[f.index]);
        const std::string checked =
            std::string(kComponentNames[f.index]) + ": \noffset  = " + hex8(f.offset) +
            "\nsize    = " + hex8(f.size) + " (" + std::to_string(f.size >> 10) +
            " K)\naddr    = " + hex8(f.addr) + "\nflag    = " + hex8(f.flag) + "\n";
        EXPECT_NE(update.out.find(checked), std::string::npos) << update.out;
    }
    for (int index : {int(kCompKer), int(kCompFs)}) {
        const Fields& f = kFields[index];
        SCOPED_TRACE(kComponentNames[index]);
        const std::string job = "offset   = " + hex8(f.offset) + "\nsize\t    = " + hex8(f.size) +
                                " (" + std::to_string(f.size >> 10) +
                                " K)\naddr\t    = " + hex8(f.addr) +
                                "\nflag\t    = " + hex8(f.flag) + "\n";
        EXPECT_NE(update.out.find(job), std::string::npos) << update.out;
    }
}
