// NAND that wears: a block of a slot partition whose erase or page program fails with an
// I/O error is marked bad and the component goes on in the next good block; the read-back
// finds it there. Erased pages are not programmed, and still read back whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "common/digest.h"
#include "common/result_codes.h"
#include "update/update.h"
#include "update_fixture.h"

using namespace update_test;
using testing_support::read_file;
using testing_support::write_file;

namespace {

constexpr uint32_t kPage = 2048;
constexpr uint32_t kBlock = 8 * kPage;  // 0x4000: a few pages show every skip
constexpr uint32_t kBlocks = 8;
constexpr uint32_t kOffset = 2048;

std::string ff(size_t n) {
    return std::string(n, '\xff');
}

class WornNand : public testing::Test {
  protected:
    void SetUp() override {
        root_ = testing_support::make_temp_dir();
        make_nand(root_, "mtd9", kBlocks, kBlock);
        old_ = flash(root_, "mtd9");
    }

    WriteJob job(const std::string& component, const char* name = "fs2") {
        component_ = component;
        write_file(root_ + "/img.bin", std::string(kOffset, 'H') + component_);
        WriteJob j{};
        strcpy(j.dev, "/dev/mtd9");
        strcpy(j.name, name);
        j.offset = kOffset;
        j.size = uint32_t(component.size());
        j.pad_last_page = 1;
        return j;
    }

    Output write(const WriteJob& j, uint8_t* written = nullptr) {
        sim::set_root(root_);
        return capture(
            [&] { return nand_flash_write_file(image::Handle("/img.bin"), &j, written); });
    }

    // The read-back of the same job, stopped after its CRC lines: no partition of that
    // name has a record.
    Output verify(WriteJob j) {
        sim::set_root(root_);
        strcpy(j.name, "none");
        PartitionTable table{};
        const uint32_t crc = crc32_update(0, component_.data(), component_.size());
        return capture([&] { return nand_flash_verify_file(&j, crc, &table); });
    }

    // The blocks the tool marked, as the device's table keeps them.
    std::string marked() const {
        const std::string conf = read_file(root_ + "/dev/mtd9.conf");
        const size_t at = conf.find("marked=");
        return at == std::string::npos ? "" : conf.substr(at + 7, conf.find('\n', at) - at - 7);
    }

    // The partition holding the component in the blocks used, in order, the blocks kept
    // (factory-bad ones, never erased) as they were, the rest erased.
    std::string laid_out(const std::vector<uint32_t>& used,
                         const std::vector<uint32_t>& kept) const {
        std::string want = ff(kBlocks * kBlock);
        for (uint32_t b : kept) {
            want.replace(b * kBlock, kBlock, old_.substr(b * kBlock, kBlock));
        }
        for (size_t i = 0; i < used.size(); ++i) {
            const std::string part = component_.substr(i * kBlock, kBlock);
            want.replace(used[i] * kBlock, part.size(), part);
        }
        return want;
    }

    std::string root_, old_, component_;
};

TEST_F(WornNand, AWornBlockIsMarkedAndTheComponentGoesOnInTheNextGoodOne) {
    struct Case {
        const char* name;
        const char* conf;
        std::vector<uint32_t> used;  // blocks that receive the component, in order
        std::string marked;
        std::string err;
        std::vector<uint32_t> kept = {};
        uint32_t size = 20 * kPage + 300;  // two blocks and a half
    } cases[] = {
        {"a page program fails",
         "fail=write:11",
         {0, 2, 3},
         "1",
         "Page at 5800 does not program: block at 4000 marked bad\n"},
        {"the first page of a block",
         "fail=write:8",
         {0, 2, 3},
         "1",
         "Page at 4000 does not program: block at 4000 marked bad\n"},
        {"two blocks in a row, then a bad one",
         "bad=3\nfail=write:9,write:16",
         {0, 4, 5},
         "1,2",
         "Bad block at c000, 1 block(s) from c000 will be skipped\n"
         "Page at 4800 does not program: block at 4000 marked bad\n"
         "Page at 8000 does not program: block at 8000 marked bad\n",
         {3}},
        {"an erase fails",
         "fail=erase:1",
         {0, 2, 3},
         "1",
         "flash_erase: /dev/mtd9: erase at 0x4000: Input/output error\n"
         "Block at 4000 does not erase: marked bad\n"
         "Bad block at 4000, 1 block(s) from 4000 will be skipped\n"},
        {"an erase after the component fails",
         "fail=erase:6",
         {0, 1, 2},
         "6",
         "flash_erase: /dev/mtd9: erase at 0x18000: Input/output error\n"
         "Block at 18000 does not erase: marked bad\n"},
        // The good blocks left hold the component exactly: nothing is refused at the fit.
        {"an erase fails and the component fills every good block left",
         "fail=erase:1",
         {0, 2, 3, 4, 5, 6, 7},
         "1",
         "flash_erase: /dev/mtd9: erase at 0x4000: Input/output error\n"
         "Block at 4000 does not erase: marked bad\n"
         "Bad block at 4000, 1 block(s) from 4000 will be skipped\n",
         {},
         7 * kBlock},
        {"a page program fails and the rest fills every good block after it",
         "fail=write:3",
         {1, 2, 3, 4, 5, 6, 7},
         "0",
         "Page at 1800 does not program: block at 0 marked bad\n",
         {},
         7 * kBlock},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        add_conf(root_, "mtd9", c.conf);
        const WriteJob j = job(pattern(c.size, 5));
        uint8_t written[kDigestSize];
        Output o = write(j, written);
        EXPECT_EQ(o.code, 0);
        EXPECT_EQ(o.err, c.err);
        EXPECT_EQ(marked(), c.marked);
        EXPECT_TRUE(same_bytes(flash(root_, "mtd9"), laid_out(c.used, c.kept)));
        // The digest covers each byte once, as it finally stands, whatever went back.
        Digest sha;
        sha.update(component_.data(), component_.size());
        EXPECT_TRUE(digest_matches(sha, written));

        // The read-back skips the marked blocks as bad ones, and the CRC matches.
        Output v = verify(j);
        std::string skips;
        for (uint32_t b = 0; b < c.used.back(); ++b) {
            if (std::find(c.used.begin(), c.used.end(), b) == c.used.end()) {
                char line[80];
                snprintf(line, sizeof line, "Bad block at %x, 1 block(s) from %x will be skipped\n",
                         b * kBlock, b * kBlock);
                skips += line;
            }
        }
        EXPECT_EQ(v.code, codes::kNoRecordName);
        EXPECT_EQ(v.err, skips + "Not valid image, has write img,but no update env!\n");
        char crc_lines[80];
        const uint32_t crc = crc32_update(0, component_.data(), component_.size());
        snprintf(crc_lines, sizeof crc_lines, "image_length = 0x%08x\nimage_crc = 0x%08x, 0x%08x\n",
                 j.size, crc, crc);
        EXPECT_EQ(v.out, crc_lines);

        // The next write into the partition meets the marked blocks as bad ones.
        o = write(j);
        EXPECT_EQ(o.code, 0) << o.err;
        EXPECT_EQ(o.err.find("marked bad"), std::string::npos) << o.err;
        EXPECT_TRUE(same_bytes(flash(root_, "mtd9"), laid_out(c.used, c.kept)));
    }
}

// Where marking cannot help, or must not happen, the write fails as it did before
// marking existed, and marks nothing.
TEST_F(WornNand, FailsAsBeforeWhenMarkingCannotOrMustNotHelp) {
    struct Case {
        const char* name;
        const char* conf;
        const char* part;
        uint32_t size;
        int code;
        std::string err;
        bool erased_block_heads = false;  // each block's first two pages 0xFF
    } cases[] = {
        {"the boot loader's partition is never marked", "fail=write:11", "uboot", 20 * kPage,
         codes::kPageWriteFailed, "Pwrite file to mtd fail.\n"},
        {"nor its worn erase", "fail=erase:1", "uboot", 20 * kPage, codes::kEraseFailed,
         "flash_erase: /dev/mtd9: erase at 0x4000: Input/output error\n"
         "Fail on erase mtd device!\n"},
        {"the good blocks after it do not hold the rest", "fail=write:13", "ker2",
         7 * kBlock + kPage, codes::kPageWriteFailed, "Pwrite file to mtd fail.\n"},
        {"too few good blocks after a worn erase", "fail=erase:1", "ker2", 7 * kBlock + kPage,
         codes::kEraseFailed,
         "flash_erase: /dev/mtd9: erase at 0x4000: Input/output error\n"
         "Fail on erase mtd device!\n"},
        {"every write fails from the third on: the device, not a block", "fail=write@3", "fs1",
         20 * kPage, codes::kPageWriteFailed, "Pwrite file to mtd fail.\n"},
        {"every erase fails", "fail=erase", "fs1", 20 * kPage, codes::kEraseFailed,
         "Fail on erase mtd device!\n"},
        {"the mark is refused", "fail=write:11,markbad", "ker1", 20 * kPage,
         codes::kPageWriteFailed, "MEMSETBADBLOCK: Input/output error\nPwrite file to mtd fail.\n"},
        // An erased page is not programmed: it shows nothing of whether the flash works.
        {"every write fails from the third on, each block starting with erased pages",
         "fail=write@3", "fs2", 20 * kPage, codes::kPageWriteFailed, "Pwrite file to mtd fail.\n",
         true},
        // Refusals that are not the flash's wearing: the request never reached a chip.
        {"an erase refused with EPERM", "fail=erase:1:EPERM", "fs1", 20 * kPage,
         codes::kEraseFailed,
         "flash_erase: /dev/mtd9: erase at 0x4000: Operation not permitted\n"
         "Fail on erase mtd device!\n"},
        {"an erase refused with EBUSY", "fail=erase:2:EBUSY", "fs1", 20 * kPage,
         codes::kEraseFailed,
         "flash_erase: /dev/mtd9: erase at 0x8000: Device or resource busy\n"
         "Fail on erase mtd device!\n"},
        {"an erase refused with EINVAL", "fail=erase:6:EINVAL", "ker2", 20 * kPage,
         codes::kEraseFailed,
         "flash_erase: /dev/mtd9: erase at 0x18000: Invalid argument\n"
         "Fail on erase mtd device!\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        add_conf(root_, "mtd9", c.conf);
        std::string component = pattern(c.size, 6);
        for (size_t at = 0; c.erased_block_heads && at < component.size(); at += kBlock) {
            component.replace(at, 2 * kPage, ff(2 * kPage));
        }
        Output o = write(job(component, c.part));
        EXPECT_EQ(o.code, c.code);
        EXPECT_EQ(o.err, c.err);
        EXPECT_EQ(marked(), "");
    }
}

TEST_F(WornNand, ErasedPagesAreNotProgrammedAndStillReadBack) {
    // Every other page erased, then a page erased but for its last byte, and a padded last
    // page whose component bytes are 0xFF.
    std::string component;
    for (int p = 0; p < 20; ++p) {
        component += p % 2 == 0 ? pattern(kPage, unsigned(p)) : ff(kPage);
    }
    component += ff(kPage - 1) + "x" + ff(100);
    const WriteJob j = job(component, "fs2");
    Output o = write(j);
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(sim::stats()["/dev/mtd9"].written, 11u * kPage);
    EXPECT_TRUE(
        same_bytes(flash(root_, "mtd9"), component + ff(kBlocks * kBlock - component.size())));
    Output v = verify(j);
    EXPECT_EQ(v.code, codes::kNoRecordName);
    EXPECT_EQ(sim::stats()["/dev/mtd9"].read, 22u * kPage);
}

}  // namespace
