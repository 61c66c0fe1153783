// Read-back verification on a simulated camera: the walk matches the writer's, the CRC
// decides, and only a verified partition gets its record stored.
#include <gtest/gtest.h>

#include "common/result_codes.h"

#include <cstring>
#include <string>
#include <vector>

#include "boot/part_record.h"
#include "common/crc32.h"
#include "env/env.h"
#include "sim/camera/camera.h"
#include "update/update.h"
#include "update_fixture.h"

using namespace update_test;
using testing_support::write_file;

namespace {

constexpr uint32_t kBlock = 128 * 1024;
constexpr VersionWord kVersion = 0x2b070051;
constexpr DateWord kDate = make_date(2024, 3, 9);

class NandVerify : public testing::Test {
  protected:
    void make_camera(const CameraOptions& options = {}) {
        root_ = testing_support::make_temp_dir() + "/cam";
        ASSERT_EQ(camera_init(root_, options), 0);
        sim::set_root(root_);
        ASSERT_EQ(hs_env_load(), 0);
        ASSERT_GE(flprog_get_part_table(&table_), 0);
    }

    // Writes a component of `size` bytes into ker2 (/dev/mtd4) through the writer.
    WriteJob write_ker2(uint32_t size) {
        component_ = pattern(size, 3);
        write_file(root_ + "/img.bin", std::string(2048, 'H') + component_);
        WriteJob job{};
        strcpy(job.dev, "/dev/mtd4");
        strcpy(job.name, "ker2");
        job.offset = 2048;
        job.size = size;
        job.version = kVersion;
        job.date = kDate;
        job.pad_last_page = 1;
        Output w = capture([&] { return nand_flash_write_file(image::Handle("/img.bin"), &job); });
        EXPECT_EQ(w.code, 0) << w.err;
        writer_err_ = w.err;
        return job;
    }

    uint32_t crc() const { return crc32_update(0, component_.data(), component_.size()); }

    Output verify(const WriteJob& job, uint32_t expected) {
        return capture([&] { return nand_flash_verify_file(&job, expected, &table_); });
    }

    // The ker2 variable as the environment on flash now holds it.
    std::string stored_ker2() {
        EXPECT_EQ(hs_env_load(), 0);
        const char* v = hs_getenv("ker2");
        return v == nullptr ? "<none>" : v;
    }

    std::string step9(uint32_t size, uint32_t got, uint32_t want) {
        char s[100];
        snprintf(s, sizeof s, "image_length = 0x%08x\nimage_crc = 0x%08x, 0x%08x\n", size, got,
                 want);
        return s;
    }

    std::string root_, component_, writer_err_;
    PartitionTable table_{};
};

TEST_F(NandVerify, SkipsTheWritersBadBlockAndRecordsTheMissingPartition) {
    CameraOptions options;
    options.bad = {{4, {1}}};
    make_camera(options);
    ASSERT_EQ(stored_ker2(), "<none>");  // a slot-1 camera has no ker2 record yet
    WriteJob job = write_ker2(kBlock + kBlock / 2);
    const std::string skip = "Bad block at 20000, 1 block(s) from 20000 will be skipped\n";
    EXPECT_EQ(writer_err_, skip);

    Output o = verify(job, crc());
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.err, skip);
    EXPECT_EQ(o.out, step9(job.size, crc(), crc()));
    const PartitionRecord& r = table_.records[kPartKer2];
    EXPECT_STREQ(r.name, "ker2");
    EXPECT_EQ(r.size, job.size);
    EXPECT_EQ(r.version, kVersion);
    EXPECT_EQ(r.date, kDate);
    EXPECT_EQ(stored_ker2(), "name:ker2\tver:0x2b070051\tsize:196608\tdate:0x07e80309 ");
}

TEST_F(NandVerify, OneChangedByteFailsAndChangesNoRecord) {
    make_camera();
    WriteJob job = write_ker2(3 * 2048);
    add_conf(root_, "mtd4", "weak=4097");
    PartitionTable before = table_;
    std::string flipped = component_;
    flipped[4097] = char(flipped[4097] ^ 1);
    uint32_t seen = crc32_update(0, flipped.data(), flipped.size());

    Output o = verify(job, crc());
    EXPECT_EQ(o.code, codes::kCrcMismatch);
    EXPECT_EQ(o.out, step9(job.size, seen, crc()));
    EXPECT_EQ(o.err, "Check flash data crc failed. \n");
    EXPECT_EQ(memcmp(&before, &table_, sizeof before), 0);
    EXPECT_EQ(stored_ker2(), "<none>");
}

TEST_F(NandVerify, TheWriterDigestsTheComponentBytesAndTheReadBackChecksTheCrc) {
    make_camera();
    // 5000 bytes: the last page is completed with 0xFF, which neither the digest nor the
    // CRC covers.
    component_ = pattern(5000, 3);
    write_file(root_ + "/img.bin", std::string(2048, 'H') + component_);
    WriteJob job{};
    strcpy(job.dev, "/dev/mtd4");
    strcpy(job.name, "ker2");
    job.offset = 2048;
    job.size = 5000;
    job.version = kVersion;
    job.date = kDate;
    job.pad_last_page = 1;
    uint8_t written[kDigestSize];
    Output w =
        capture([&] { return nand_flash_write_file(image::Handle("/img.bin"), &job, written); });
    ASSERT_EQ(w.code, 0) << w.err;
    uint8_t signed_digest[kDigestSize];
    crypto_hash_sha256(signed_digest, reinterpret_cast<const uint8_t*>(component_.data()),
                       component_.size());
    EXPECT_EQ(memcmp(written, signed_digest, kDigestSize), 0);

    Output good = capture([&] { return nand_flash_verify_file(&job, crc(), &table_); });
    EXPECT_EQ(good.code, 0) << good.err;
    EXPECT_EQ(good.out, step9(job.size, crc(), crc()));
    EXPECT_EQ(stored_ker2(), "name:ker2\tver:0x2b070051\tsize:5000\tdate:0x07e80309 ");
}

TEST_F(NandVerify, EmptyOrUnknownNameIsVerifiedButNotRecorded) {
    make_camera();
    WriteJob job = write_ker2(2 * 2048);
    for (const char* name : {"", "kernel"}) {
        SCOPED_TRACE(name);
        strcpy(job.name, name);
        PartitionTable before = table_;
        Output o = verify(job, crc());
        EXPECT_EQ(o.code, codes::kNoRecordName);
        EXPECT_EQ(o.out, step9(job.size, crc(), crc()));
        EXPECT_EQ(o.err, "Not valid image, has write img,but no update env!\n");
        EXPECT_EQ(memcmp(&before, &table_, sizeof before), 0);
        EXPECT_EQ(stored_ker2(), "<none>");
    }
}

TEST_F(NandVerify, PartitionEndingFirstIsAPartialRead) {
    // ker2 has four blocks; two of them bad leave room for two. When the last one is bad,
    // the walk ends at the partition's end without asking about a block beyond it.
    struct Case {
        std::vector<unsigned> bad;
        const char* skips;
    } cases[] = {
        {{1, 2},
         "Bad block at 20000, 1 block(s) from 20000 will be skipped\n"
         "Bad block at 40000, 1 block(s) from 40000 will be skipped\n"},
        {{1, 3},
         "Bad block at 20000, 1 block(s) from 20000 will be skipped\n"
         "Bad block at 60000, 1 block(s) from 60000 will be skipped\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.skips);
        CameraOptions options;
        options.bad = {{4, c.bad}};
        make_camera(options);
        WriteJob job{};
        strcpy(job.dev, "/dev/mtd4");
        strcpy(job.name, "ker2");
        job.size = 3 * kBlock;
        Output o = verify(job, 0);
        EXPECT_EQ(o.code, codes::kPartlyRead);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, std::string(c.skips) + "Data was only partially read due to error\n");
    }
}

TEST_F(NandVerify, FailedRecordStoreKeepsTheDataAndTheRecordInMemory) {
    make_camera();
    WriteJob job = write_ker2(4 * 2048);
    std::string written = flash(root_, "mtd4");
    // The environment devices refuse to be opened for writing: the save fails untouched.
    add_conf(root_, "mtd1", "fail=open_rw");
    add_conf(root_, "mtd2", "fail=open_rw");
    Output o = verify(job, crc());
    EXPECT_EQ(o.code, codes::kRecordFailed);
    EXPECT_EQ(o.out, step9(job.size, crc(), crc()));
    EXPECT_NE(o.err.find("set firmware info  faild!\n"), std::string::npos) << o.err;
    EXPECT_EQ(table_.records[kPartKer2].size, job.size);
    EXPECT_TRUE(same_bytes(flash(root_, "mtd4"), written));
    EXPECT_EQ(stored_ker2(), "<none>");
}

TEST_F(NandVerify, SizeThatIsNotWholePagesIsCheckedOverExactlyItsBytes) {
    make_camera();
    WriteJob job = write_ker2(5 * 2048 + 300);
    Output o = verify(job, crc());
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, step9(job.size, crc(), crc()));
    EXPECT_EQ(stored_ker2(), "name:ker2\tver:0x2b070051\tsize:10540\tdate:0x07e80309 ");
}

TEST_F(NandVerify, FailuresOfTheDevice) {
    struct Case {
        const char* name;
        const char* dev;
        const char* conf;  // added to the device's .conf
        int code;
        const char* err;
    } cases[] = {
        {"no device", "/dev/mtd20", "", codes::kFlashOpenFailed,
         "open flash: No such file or directory\n"},
        {"geometry request", "/dev/mtd4", "fail=getinfo", codes::kFlashInfoFailed,
         "MEMGETINFO: Input/output error\n"},
        {"unknown geometry", "/dev/mtd4", "writesize=4096\noobsize=128", codes::kFlashUnknown,
         "Unknown flash (not normal NAND)\n"},
        {"bad-block request", "/dev/mtd4", "fail=badblock", codes::kBadBlockFailed,
         "ioctl get bad block: Input/output error\n"},
        {"page read", "/dev/mtd4", "fail=read@2", codes::kPageReadFailed,
         "pread mtd: Input/output error\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make_camera();
        WriteJob job = write_ker2(4 * 2048);
        if (*c.conf != '\0') {
            add_conf(root_, "mtd4", c.conf);
        }
        strcpy(job.dev, c.dev);
        PartitionTable before = table_;
        Output o = verify(job, crc());
        EXPECT_EQ(o.code, c.code);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, c.err);
        EXPECT_EQ(memcmp(&before, &table_, sizeof before), 0);
        EXPECT_EQ(stored_ker2(), "<none>");
    }
}

}  // namespace
