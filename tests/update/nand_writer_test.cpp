// The NAND component writer against simulated raw NAND: what ends up on flash, what is
// said, and which checks come before the erase.
#include <gtest/gtest.h>

#include "common/result_codes.h"

#include <cstring>
#include <string>
#include <vector>

#include "update/update.h"
#include "update_fixture.h"

using namespace update_test;
using testing_support::read_file;
using testing_support::write_file;

namespace {

// By default mtd9 has 8 blocks of 16384 bytes (0x4000), 131072 bytes in all. Several expected
// messages contain these numbers as literal text, so a change here must be carried into those
// strings.
constexpr uint32_t kPage = 2048;
constexpr uint32_t kBlock = 8 * kPage;  // small blocks: a few pages show every skip
constexpr uint32_t kBlocks = 8;
// Not zero, so a writer that ignored job.offset would put the 'H' filler on flash and fail the
// comparisons.
constexpr uint32_t kOffset = 2048;  // where the component starts in the image file

// Holds one simulated partition and the two byte strings that results are compared with: old_, the
// flash before the write, and component_, the data of the latest image() call. A test must call
// image() before it reads component_.
class NandWriter : public testing::Test {
  protected:
    // The table-driven tests call this again for each case, on top of the call gtest makes. Every
    // case then gets a new root and an unwritten mtd9, which the exact byte counts and the
    // comparisons with old_ depend on.
    void SetUp() override {
        root_ = testing_support::make_temp_dir();
        make_nand(root_, "mtd9", kBlocks, kBlock);
        sim::set_root(root_);
        old_ = flash(root_, "mtd9");
    }

    // An image whose component of `size` bytes starts at kOffset; the file holds
    // `present` of them (all by default).
    WriteJob image(uint32_t size, uint32_t pad = 1, long present = -1) {
        // Keeps the full component even when the file is cut short, so a test can compare the part
        // that landed with what was meant to land.
        component_ = pattern(size, 7);
        // A negative `present` keeps the whole component. With size 10 * kPage and present 5 *
        // kPage + 10, the file holds 2048 + 10250 bytes while job.size still says 20480, which is
        // how an image that ends early is made.
        std::string file =
            std::string(kOffset, 'H') + component_.substr(0, present < 0 ? size : size_t(present));
        write_file(root_ + "/img.bin", file);
        WriteJob job{};
        strcpy(job.dev, "/dev/mtd9");
        strcpy(job.name, "ker2");
        job.offset = kOffset;
        job.size = size;
        job.pad_last_page = pad;
        return job;
    }

    // The path is the one the camera would use, resolved under the simulated root, so "/img.bin"
    // is the file that image() wrote to root_ + "/img.bin".
    Output write(const WriteJob& job, const char* path = "/img.bin") {
        return capture([&] { return nand_flash_write_file(image::Handle(path), &job); });
    }

    // Looks for one exact command line in the simulator's event log, so an erase with other
    // arguments would not be found. The tests that expect no erase therefore also compare the
    // flash with old_ or check the count of flash changes.
    bool erase_ran() {
        return read_file(root_ + "/sim/events").find("/usr/sbin/flash_erase /dev/mtd9 0 0") !=
               std::string::npos;
    }

    std::string root_, old_, component_;
};

// Erased NAND reads as 0xff, and the writer pads with the same byte, so this stands for both
// erased space and padding.
std::string ff(size_t n) {
    return std::string(n, '\xff');
}

TEST_F(NandWriter, WholePagesLandAtTheStartAndTheRestIsErased) {
    WriteJob job = image(20 * kPage);
    Output o = write(job);
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(erase_ran());
    // The component takes 40960 bytes, two and a half blocks. The other 90112 bytes must read as
    // erased, including the blocks the data never reach, so the erase has to cover the whole
    // partition.
    EXPECT_TRUE(same_bytes(flash(root_, "mtd9"), component_ + ff(kBlocks * kBlock - 20 * kPage)));
    // Counts programmed bytes, which the content cannot show: a page programmed with 0xff looks
    // the same as an erased one.
    EXPECT_EQ(sim::stats()["/dev/mtd9"].written, 20u * kPage);
}

TEST_F(NandWriter, PartialLastPageIsPaddedAndReadOnlyAsFarAsTheComponent) {
    // The image file ends with the component, so reading a whole last page would fail.
    WriteJob job = image(10 * kPage + 100);
    Output o = write(job);
    EXPECT_EQ(o.code, 0) << o.err;
    std::string dev = flash(root_, "mtd9");
    // Page eleven holds the last 100 bytes of the component and 1948 bytes of 0xff. It is
    // programmed as a full page, which makes the count below 11 pages, not 20580 bytes.
    EXPECT_TRUE(same_bytes(dev.substr(0, 11 * kPage), component_ + ff(kPage - 100)));
    EXPECT_TRUE(same_bytes(dev.substr(11 * kPage), ff(kBlocks * kBlock - 11 * kPage)));
    EXPECT_EQ(sim::stats()["/dev/mtd9"].written, 11u * kPage);
}

// The size alone decides this, so the refusal can come while the old content is still there.
TEST_F(NandWriter, PartialLastPageWithoutPaddingIsRefusedBeforeTheErase) {
    WriteJob job = image(10 * kPage + 100, 0);
    Output o = write(job);
    EXPECT_EQ(o.code, codes::kNotPageAligned);
    EXPECT_EQ(o.err, "file is not page aligned.\n");
    EXPECT_FALSE(erase_ran());
    EXPECT_TRUE(same_bytes(flash(root_, "mtd9"), old_));
}

// An empty component is a success, not an error, and it still costs the partition its old content.
TEST_F(NandWriter, SizeZeroErasesAndWritesNothing) {
    WriteJob job = image(0);
    Output o = write(job);
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.err, "");
    EXPECT_TRUE(same_bytes(flash(root_, "mtd9"), ff(kBlocks * kBlock)));
    EXPECT_EQ(sim::stats()["/dev/mtd9"].written, 0u);
}

// The image is read ahead in large pieces: a component of several pieces lands whole, and
// an image that ends inside a later piece stops the copy exactly where its data end.
TEST_F(NandWriter, ComponentsLongerThanOneImageReadLandWhole) {
    constexpr uint32_t kBigBlocks = 40;  // 640 KiB of 16 KiB blocks
    // This is 615100 bytes, or 301 pages once padded. The 38 good blocks hold 304 pages, so the
    // whole component fits despite the two bad blocks.
    constexpr uint32_t kSize = 300 * kPage + 700;
    struct Case {
        const char* name;
        long present;  // bytes of the component the image file holds
        int code;
        uint32_t written;  // bytes programmed
    } cases[] = {
        {"whole", -1, 0, 301 * kPage},
        {"cut at a page inside the third piece", 140 * kPage, codes::kPartlyWritten, 140 * kPage},
        {"cut inside a page of the third piece", 140 * kPage + 5, codes::kImageReadFailed,
         140 * kPage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Replaces the eight-block partition that SetUp() made. old_ still describes the smaller
        // one, so it is not used in this test.
        make_nand(root_, "mtd9", kBigBlocks, kBlock, "bad=3,17\n");
        sim::set_root(root_);
        Output o = write(image(kSize, 1, c.present));
        EXPECT_EQ(o.code, c.code) << o.err;
        std::string dev = flash(root_, "mtd9");
        // Leaving out the bad blocks removes the shift they cause: offset n here is offset n of
        // the component, whichever block it landed in.
        std::string landed;  // the good blocks' content, in order
        for (uint32_t b = 0; b < kBigBlocks; ++b) {
            if (b != 3 && b != 17) {
                landed += dev.substr(b * kBlock, kBlock);
            }
        }
        // The padded component is the expected result for all three cases, cut to what was
        // programmed. In the last case the 5 bytes after page 140 are read but must not reach the
        // flash.
        EXPECT_TRUE(same_bytes(landed.substr(0, c.written),
                               (component_ + ff(kPage - 700)).substr(0, c.written)));
        EXPECT_TRUE(same_bytes(landed.substr(c.written), ff(landed.size() - c.written)));
        EXPECT_EQ(sim::stats()["/dev/mtd9"].written, c.written);
    }
}

// `bad` is a comma-separated list for the simulator's configuration, and `messages` is the exact
// error output. Addresses in it are hexadecimal: block 1 starts at 16384, printed as 4000.
struct BadBlockCase {
    const char* name;
    const char* bad;
    std::vector<uint32_t> good_used;  // blocks that receive the component, in order
    std::string messages;
};

TEST_F(NandWriter, BadBlocksAreSkippedAndReported) {
    const BadBlockCase cases[] = {
        {"one in the middle",
         "1",
         {0, 2, 3},
         "Bad block at 4000, 1 block(s) from 4000 will be skipped\n"},
        {"first block", "0", {1, 2, 3}, "Bad block at 0, 1 block(s) from 0 will be skipped\n"},
        {"two adjacent",
         "1,2",
         {0, 3, 4},
         "Bad block at 4000, 1 block(s) from 4000 will be skipped\n"
         "Bad block at 8000, 1 block(s) from 8000 will be skipped\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        add_conf(root_, "mtd9", std::string("bad=") + c.bad);
        sim::set_root(root_);
        WriteJob job = image(20 * kPage);  // two and a half blocks
        Output o = write(job);
        EXPECT_EQ(o.code, 0);
        EXPECT_EQ(o.err, c.messages);
        std::string dev = flash(root_, "mtd9");
        // Starting from the old content means that bad blocks must come through both the erase and
        // the write unchanged. Good blocks are set to 0xff first, then the component is laid over
        // them.
        std::string expected = old_;
        for (uint32_t b = 0; b < kBlocks; ++b) {
            // A plain text search is enough because block numbers here have one digit. With ten or
            // more blocks, "1" would also match inside "10".
            if (std::string(c.bad).find(std::to_string(b)) == std::string::npos) {
                expected.replace(b * kBlock, kBlock, ff(kBlock));
            }
        }
        for (size_t i = 0; i < c.good_used.size(); ++i) {
            // Piece i of the component belongs in the i-th good block. With block 1 bad, pieces 0,
            // 1 and 2 go to blocks 0, 2 and 3. The last piece is only 8192 bytes, so the rest of
            // its block stays 0xff.
            std::string part = component_.substr(i * kBlock, kBlock);
            expected.replace(c.good_used[i] * kBlock, part.size(), part);
        }
        EXPECT_TRUE(same_bytes(dev, expected));
    }
}

TEST_F(NandWriter, TooFewGoodBlocksEndWithPartialWrite) {
    // Four blocks of data pass the fit check but only three good blocks remain; the
    // partition's last block good and bad.
    for (const char* bad : {"2,3,4,5,6", "2,3,4,5,7"}) {
        SCOPED_TRACE(bad);
        SetUp();
        add_conf(root_, "mtd9", std::string("bad=") + bad);
        sim::set_root(root_);
        WriteJob job = image(4 * kBlock);
        Output o = write(job);
        EXPECT_EQ(o.code, codes::kPartlyWritten);
        EXPECT_NE(o.err.find("Data was only partially written due to error\n"), std::string::npos);
        // With block 7 bad, skipping runs up to the end of the partition. The writer must stop
        // there and not ask about a block beyond it, which would show up as an ioctl error.
        EXPECT_EQ(o.err.find("ioctl"), std::string::npos) << o.err;
        EXPECT_EQ(sim::stats()["/dev/mtd9"].written, 3u * kBlock);
    }
}

TEST_F(NandWriter, ExactFitPassesAndAnythingLargerIsRefusedBeforeTheErase) {
    WriteJob job = image(kBlocks * kBlock);
    EXPECT_EQ(write(job).code, 0);
    EXPECT_TRUE(same_bytes(flash(root_, "mtd9"), component_));

    // The sizes are 131172 and 133120 bytes: one goes over by part of a page, the other by a whole
    // page. The message gives the size before padding.
    for (uint32_t size : {kBlocks * kBlock + 100, kBlocks * kBlock + kPage}) {
        SCOPED_TRACE(size);
        SetUp();
        Output o = write(image(size));
        EXPECT_EQ(o.err, "Image " + std::to_string(size) +
                             " bytes, NAND page 2048 bytes, OOB area 64 bytes, device size "
                             "131072 bytes\nInput file does not fit into device!\n");
        EXPECT_EQ(o.code, codes::kDoesNotFit);
        EXPECT_FALSE(erase_ran());
        EXPECT_TRUE(same_bytes(flash(root_, "mtd9"), old_));
    }
}

// The partition is already erased when the image runs out. A read that returns nothing counts as a
// partial write, while one that returns part of a page is a read error. Either way the five
// complete pages before it stay on flash.
TEST_F(NandWriter, ImageEndingEarly) {
    struct Case {
        const char* name;
        long present;
        int code;
        const char* err;
    } cases[] = {
        {"at a page boundary", 5 * kPage, codes::kPartlyWritten,
         "read file return 0 size!\nData was only partially written due to error\n"},
        {"inside a page", 5 * kPage + 10, codes::kImageReadFailed,
         "File I/O error on input file.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Output o = write(image(10 * kPage, 1, c.present));
        EXPECT_EQ(o.code, c.code);
        EXPECT_EQ(o.err, c.err);
        EXPECT_TRUE(
            same_bytes(flash(root_, "mtd9").substr(0, 5 * kPage), component_.substr(0, 5 * kPage)));
        EXPECT_EQ(sim::stats()["/dev/mtd9"].written, 5u * kPage);
    }
}

TEST_F(NandWriter, OnlyTheFourKnownGeometriesAreWritten) {
    struct Case {
        uint32_t page, oob;
        bool accepted;
        // Has a default so that only the last case needs to name it: 3072 bytes is one and a half
        // 2048-byte pages.
        uint32_t erase = 16384;
    } cases[] = {{512, 16, true},
                 {256, 8, true},
                 {2048, 64, true},
                 {2048, 128, true},
                 {4096, 128, false},
                 {2048, 224, false},
                 {512, 64, false},
                 // A known pair, but pages would straddle the erase blocks.
                 {2048, 64, false, 3072}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.page) + "/" + std::to_string(c.oob) + " in " +
                     std::to_string(c.erase));
        SetUp();
        make_nand(root_, "mtd9", 4, c.erase, "", c.page, c.oob);
        sim::set_root(root_);
        // Read again because SetUp() saved the content of a partition with a different geometry.
        old_ = flash(root_, "mtd9");
        // Five pages fit in four blocks in every case, even the last (10240 of 12288 bytes), so a
        // refusal cannot come from the size.
        WriteJob job = image(5 * c.page);
        if (c.accepted) {
            EXPECT_EQ(write(job).code, 0);
            EXPECT_TRUE(same_bytes(flash(root_, "mtd9").substr(0, 5 * c.page), component_));
        } else {
            // Refused before the image is even opened.
            Output o = write(job, "/no/such/image");
            EXPECT_EQ(o.code, codes::kFlashUnknown);
            EXPECT_EQ(o.err, "Unknown flash (not normal NAND)\n");
            EXPECT_TRUE(same_bytes(flash(root_, "mtd9"), old_));
        }
    }
}

TEST_F(NandWriter, FailuresOfTheDeviceAndTheImage) {
    struct Case {
        const char* name;
        const char* conf;   // added to mtd9.conf
        const char* image;  // path given to the writer
        const char* dev;
        int code;
        const char* err;
        // Selects the check at the end: true means everything past `written` must read as erased,
        // false means the old content must be intact.
        bool erased;
        uint32_t written;
    } cases[] = {
        {"no device", "", "/img.bin", "/dev/mtd7", codes::kFlashOpenFailed,
         "open flash: No such file or directory\n", false, 0},
        {"geometry request", "fail=getinfo", "/img.bin", "/dev/mtd9", codes::kFlashInfoFailed,
         "MEMGETINFO: Input/output error\n", false, 0},
        {"no image", "", "/missing.bin", "/dev/mtd9", codes::kImageOpenFailed, "open input file.\n",
         false, 0},
        {"erase program", "fail=erase", "/img.bin", "/dev/mtd9", codes::kEraseFailed,
         "Fail on erase mtd device!\n", false, 0},
        {"bad-block request", "fail=badblock", "/img.bin", "/dev/mtd9", codes::kBadBlockFailed,
         "ioctl get bad block: Input/output error\n", true, 0},
        {"third page write", "fail=write@3", "/img.bin", "/dev/mtd9", codes::kPageWriteFailed,
         "Pwrite file to mtd fail.\n", true, 2 * kPage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (*c.conf != '\0') {
            add_conf(root_, "mtd9", c.conf);
        }
        sim::set_root(root_);
        WriteJob job = image(10 * kPage);
        // Overrides the device that image() filled in. The checks below still read mtd9, so the
        // case without a device also shows that no other partition was touched.
        strcpy(job.dev, c.dev);
        Output o = write(job, c.image);
        EXPECT_EQ(o.code, c.code);
        EXPECT_EQ(o.err, c.err);
        std::string dev = flash(root_, "mtd9");
        if (c.erased) {
            // With write@3 two pages get through before the failure, so 4096 bytes of the
            // component remain and the rest is erased.
            EXPECT_TRUE(same_bytes(dev.substr(0, c.written), component_.substr(0, c.written)));
            EXPECT_TRUE(same_bytes(dev.substr(c.written), ff(kBlocks * kBlock - c.written)));
        } else {
            EXPECT_TRUE(same_bytes(dev, old_));
        }
    }
}

// The pre-flight finds, before any erase, every failure the writer would meet with the
// same job, with the writer's code and closing message; what passes it, the writer writes.
TEST_F(NandWriter, PreflightGivesTheWritersCodeBeforeAnything) {
    struct Case {
        const char* name;
        // The sizes of 7 * kBlock and one byte more lie on either side of the limit when one block
        // is bad. The larger one still fits the partition, so only counting the good blocks can
        // reject it.
        uint32_t size;
        long present;      // component bytes the image file holds; -1: all
        std::string conf;  // added to mtd9.conf
        const char* dev;
        const char* path;
        int code;
        std::string err;  // the pre-flight's; the writer's ends with it
    } cases[] = {
        {"fits", 20 * kPage, -1, "", "/dev/mtd9", "/img.bin", 0, ""},
        {"fits its good blocks exactly", 7 * kBlock, -1, "bad=5\n", "/dev/mtd9", "/img.bin", 0, ""},
        {"larger than the partition", kBlocks * kBlock + 1, -1, "", "/dev/mtd9", "/img.bin",
         codes::kDoesNotFit,
         "Image 131073 bytes, NAND page 2048 bytes, OOB area 64 bytes, device size 131072 "
         "bytes\nInput file does not fit into device!\n"},
        {"larger than its good blocks", 7 * kBlock + 1, -1, "bad=2\n", "/dev/mtd9", "/img.bin",
         codes::kPartlyWritten, "Data was only partially written due to error\n"},
        {"image ending at a page boundary", 5 * kPage, 3 * kPage, "", "/dev/mtd9", "/img.bin",
         codes::kPartlyWritten,
         "read file return 0 size!\nData was only partially written due to error\n"},
        {"image ending inside a page", 5 * kPage, 3 * kPage + 100, "", "/dev/mtd9", "/img.bin",
         codes::kImageReadFailed, "File I/O error on input file.\n"},
        {"no device node", kPage, -1, "", "/dev/", "/img.bin", codes::kFlashOpenFailed,
         "open flash: Is a directory\n"},
        {"geometry request fails", kPage, -1, "fail=getinfo\n", "/dev/mtd9", "/img.bin",
         codes::kFlashInfoFailed, "MEMGETINFO: Input/output error\n"},
        {"4096-byte pages", kPage, -1, "writesize=4096\n", "/dev/mtd9", "/img.bin",
         codes::kFlashUnknown, "Unknown flash (not normal NAND)\n"},
        {"bad-block request fails", kPage, -1, "fail=badblock\n", "/dev/mtd9", "/img.bin",
         codes::kBadBlockFailed, "ioctl get bad block: Input/output error\n"},
        {"image not open", kPage, -1, "", "/dev/mtd9", "/missing.bin", codes::kImageOpenFailed,
         "open input file.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        add_conf(root_, "mtd9", c.conf);
        WriteJob job = image(c.size, 1, c.present);
        strcpy(job.dev, c.dev);
        // Must run before the writer, on the same root: the writer erases, and the checks for an
        // untouched flash would then mean nothing.
        Output pre = capture([&] { return update::preflight(image::Handle(c.path), job); });
        EXPECT_EQ(pre.code, c.code);
        EXPECT_EQ(pre.err, c.err);
        EXPECT_FALSE(erase_ran());
        EXPECT_EQ(sim::flash_changes(), 0u);
        Output wrote = write(job, c.path);
        EXPECT_EQ(wrote.code, c.code);
        // Only the end is compared because the writer may say more first, such as its bad-block
        // lines. The size test has to come first: with a shorter output the subtraction would wrap
        // and compare() would throw. An empty expected text matches any output, so the cases that
        // fit rest on the code alone.
        EXPECT_TRUE(wrote.err.size() >= c.err.size() &&
                    wrote.err.compare(wrote.err.size() - c.err.size(), c.err.size(), c.err) == 0)
            << wrote.err;
    }
}

}  // namespace
