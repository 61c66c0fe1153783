// The base of a delta read from a slot partition: wherever the writer put the component
// (past factory-bad blocks and blocks that wore out as it wrote), every range of it reads
// back as written, and its CRC-32 is that of the component.
#include "delta/slot_base.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "update/update.h"
#include "update_fixture.h"

using namespace update_test;

namespace {

constexpr uint32_t kPage = 2048;
constexpr uint32_t kBlock = 8 * kPage;
constexpr uint32_t kBlocks = 10;

WriteJob job(uint32_t size) {
    WriteJob j{};
    strcpy(j.dev, "/dev/mtd9");
    strcpy(j.name, "fs2");
    j.size = size;
    j.pad_last_page = 1;
    return j;
}

TEST(SlotBase, ReadsTheComponentWhereTheWriterPutIt) {
    struct Case {
        const char* name;
        const char* conf;
    } cases[] = {
        {"no bad block", ""},
        {"factory-bad blocks", "bad=0,3"},
        {"a block that wears out as it is written", "fail=write:11"},
        {"both", "bad=2\nfail=write:25"},
    };
    const uint32_t size = 5 * kBlock + 3 * kPage + 700;
    const std::string component = pattern(size, 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root = testing_support::make_temp_dir();
        make_nand(root, "mtd9", kBlocks, kBlock, c.conf);
        sim::set_root(root);
        const WriteJob j = job(size);
        ASSERT_EQ(capture([&] {
                      return update::write_bytes(reinterpret_cast<const uint8_t*>(component.data()),
                                                 j);
                  }).code,
                  0);

        delta::SlotBase base;
        ASSERT_EQ(base.open("/dev/mtd9", size), delta::SlotBase::Opened::kYes);
        EXPECT_EQ(base.size(), size);
        EXPECT_EQ(base.crc32(), crc32_update(0, component.data(), component.size()));
        std::mt19937 rng(5);
        std::vector<std::pair<uint32_t, uint32_t>> ranges = {
            {0, size}, {size - 1, 1}, {kBlock - 3, 7}, {kPage, 3 * kBlock}, {0, 0}};
        for (int i = 0; i < 200; ++i) {
            const uint32_t at = uint32_t(rng() % size);
            ranges.push_back({at, uint32_t(rng() % (size - at + 1) % (i % 2 ? 5000 : 70000))});
        }
        for (const auto& [at, length] : ranges) {
            std::string got(length, '\0');
            ASSERT_EQ(base.read(at, reinterpret_cast<uint8_t*>(got.data()), length), 0);
            ASSERT_TRUE(got == component.substr(at, length)) << at << " + " << length;
        }
        uint8_t byte = 0;
        EXPECT_EQ(base.read(size, &byte, 1), -1);
    }
}

TEST(SlotBase, SaysWhyItCannotBeRead) {
    struct Case {
        const char* name;
        const char* conf;
        uint32_t size;
        delta::SlotBase::Opened opened;
    } cases[] = {
        {"no partition", nullptr, kBlock, delta::SlotBase::Opened::kOpenFailed},
        {"longer than the good blocks", "bad=1", kBlocks * kBlock, delta::SlotBase::Opened::kEnded},
        {"a page that does not read", "fail=read@3", 5 * kPage,
         delta::SlotBase::Opened::kReadFailed},
        {"a bad-block test that fails", "fail=badblock@2", 3 * kBlock,
         delta::SlotBase::Opened::kBadBlockFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root = testing_support::make_temp_dir();
        if (c.conf != nullptr) {
            make_nand(root, "mtd9", kBlocks, kBlock, c.conf);
        }
        sim::set_root(root);
        delta::SlotBase base;
        EXPECT_EQ(base.open("/dev/mtd9", c.size), c.opened);
    }
    // A cell that no longer holds its charge reads back otherwise: the CRC-32 shows it.
    const std::string root = testing_support::make_temp_dir();
    make_nand(root, "mtd9", kBlocks, kBlock, "weak=5000");
    sim::set_root(root);
    delta::SlotBase base;
    ASSERT_EQ(base.open("/dev/mtd9", 3 * kPage), delta::SlotBase::Opened::kYes);
    const std::string bytes = testing_support::read_file(root + "/dev/mtd9").substr(0, 3 * kPage);
    EXPECT_NE(base.crc32(), crc32_update(0, bytes.data(), bytes.size()));
}

}  // namespace
