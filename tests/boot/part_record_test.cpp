#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "boot/part_record.h"
#include "boot_fixture.h"
#include "sim/sim.h"

namespace {

struct ParseCase {
    const char* name;
    const char* value;
    int fields;
    const char* want_name;
    uint32_t version, size, date;
};

const ParseCase kParseCases[] = {
    {"stored form", "name:ker2\tver:0x2b02000e\tsize:131072\tdate:0x07e7050a ", 4, "ker2",
     0x2b02000e, 131072, 0x07e7050a},
    {"ends after the version", "name:fs2\tver:0x2b02000e", 2, "fs2", 0x2b02000e, 0, 0},
    {"no name: prefix", "ker2\tver:0x2b02000e\tsize:1\tdate:0x1 ", 0, "", 0, 0, 0},
    {"blank before name: is not skipped", " name:ker2\tver:0x1", 0, "", 0, 0, 0},
    {"blanks for tabs, blanks before the name and numbers",
     "name:  fs1 ver:0x 2B070050  size: 77 date:0x07E8010F", 4, "fs1", 0x2b070050, 77, 0x07e8010f},
    {"no white space at all", "name:fs1ver:0x1", 1, "fs1ver:0x1", 0, 0, 0},
    {"ninth hex digit stops the parse", "name:fs1\tver:0x123456789\tsize:5", 2, "fs1", 0x12345678,
     0, 0},
    {"misspelt literal", "name:fs1\tversion:0x1\tsize:5", 1, "fs1", 0, 0, 0},
    {"ver:0x without digits", "name:fs1\tver:0x\tsize:5", 1, "fs1", 0, 0, 0},
    {"size above 32 bits saturates", "name:fs1\tver:0x1\tsize:99999999999\tdate:0x2", 4, "fs1", 1,
     0xffffffff, 2},
    {"name: with no word", "name: \t", 0, "", 0, 0, 0},
    {"name of 40 characters keeps 31", "name:abcdefghijklmnopqrstuvwxyz0123456789\tver:0x5", 2,
     "abcdefghijklmnopqrstuvwxyz01234", 5, 0, 0},
};

TEST(PartRecordParse, FollowsTheScanPattern) {
    for (const auto& c : kParseCases) {
        PartitionRecord r;
        memset(&r, 0xAB, sizeof r);
        EXPECT_EQ(boot::parse_part_record(c.value, &r), c.fields) << c.name;
        EXPECT_STREQ(r.name, c.want_name) << c.name;
        EXPECT_EQ(r.version, c.version) << c.name;
        EXPECT_EQ(r.size, c.size) << c.name;
        EXPECT_EQ(r.date, c.date) << c.name;
    }
}

class PartTable : public BootCamera {};

TEST_F(PartTable, ReadsRecordsAndBootTextsInListOrder) {
    CameraOptions o;
    o.set = {{"ker2", "name:ker2\tver:0x2b02000e\tsize:131072\tdate:0x07e7050a "},
             {"oem", "garbage"},
             {"rsd", "name:rsd\tver:0x3"}};
    make(o);
    PartitionTable t;
    memset(&t, 0x5A, sizeof t);
    ASSERT_EQ(flprog_get_part_table(&t), 0);
    EXPECT_STREQ(t.records[kPartUboot].name, "uboot");
    EXPECT_EQ(t.records[kPartUboot].version, 0x2b000105u);
    EXPECT_EQ(t.records[kPartUboot].date, make_date(2023, 6, 1));
    EXPECT_STREQ(t.records[kPartKer1].name, "ker1");
    EXPECT_EQ(t.records[kPartKer1].version, 0x2b070050u);
    EXPECT_NE(t.records[kPartKer1].size, 0u);
    EXPECT_STREQ(t.records[kPartKer2].name, "ker2");
    EXPECT_EQ(t.records[kPartKer2].size, 131072u);
    EXPECT_STREQ(t.records[9].name, "rsd");
    EXPECT_EQ(t.records[9].version, 3u);
    for (int i : {1, 2, 6, 7, 8, 10}) {
        PartitionRecord zero{};
        EXPECT_EQ(memcmp(&t.records[i], &zero, sizeof zero), 0) << kPartitionNames[i];
    }
    EXPECT_STREQ(t.bootargs,
                 "mem=256M console=ttyAMA0,115200 ubi.mtd=fs1 root=ubi0:rootfs rw "
                 "rootfstype=ubifs init=/linuxrc");
    EXPECT_STREQ(t.bootcmd, "nand read 0x42000000 ker1 0x800000; bootm 0x42000000");
    EXPECT_EQ(t.cut, 0u);
}

TEST_F(PartTable, RemembersTextsThatDidNotFitAndRefusesToStoreThem) {
    const std::string long_args = "console=ttyAMA0 ubi.mtd=fs1 " + std::string(600, 'a');
    const std::string long_name(32, 'n');
    CameraOptions o;
    o.set = {{"bootargs", long_args}, {"fs2", "name:" + long_name + "\tver:0x7"}};
    make(o);
    PartitionTable t;
    ASSERT_EQ(flprog_get_part_table(&t), 0);
    EXPECT_EQ(strlen(t.bootargs), kBootTextSize - 1);
    EXPECT_EQ(long_args.compare(0, kBootTextSize - 1, t.bootargs), 0);
    EXPECT_EQ(std::string(t.records[kPartFs2].name), long_name.substr(0, 31));
    EXPECT_EQ(t.records[kPartFs2].version, 7u);
    EXPECT_EQ(t.cut, kCutBootargs | (1u << kPartFs2));

    const std::string mtd1 = flash(1), mtd2 = flash(2);
    testing::internal::CaptureStderr();
    EXPECT_EQ(flprog_set_boot_args(&t), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: bootargs is longer than 511 characters, it is left as it is\n");
    EXPECT_TRUE(flash(1) == mtd1 && flash(2) == mtd2) << "flash changed";
    reload();
    EXPECT_EQ(value_or_none(hs_getenv("bootargs")), long_args);
}

TEST_F(PartTable, StoringARecordMovesItToTheEndOfBothCopies) {
    make();
    PartitionRecord r{};
    strcpy(r.name, "uboot");
    r.version = 0x2b02000e;
    r.size = 131072;
    r.date = make_date(2023, 5, 10);
    ASSERT_EQ(flprog_set_part_record(&r), 0);
    for (int mtd : {1, 2}) {
        auto c = copy(mtd);
        ASSERT_TRUE(c.crc_good) << "mtd" << mtd;
        ASSERT_FALSE(c.entries.empty());
        EXPECT_EQ(c.entries.back(),
                  "uboot=name:uboot\tver:0x2b02000e\tsize:131072\tdate:0x07e7050a ")
            << "mtd" << mtd;
        int count = 0;
        for (const auto& e : c.entries) {
            count += e.rfind("uboot=", 0) == 0;
        }
        EXPECT_EQ(count, 1) << "mtd" << mtd;
    }
}

TEST_F(PartTable, BootArgsWithBothTextsEmptyTouchNothing) {
    make();
    PartitionTable t{};
    const std::string mtd1 = flash(1), mtd2 = flash(2);
    EXPECT_EQ(flprog_set_boot_args(&t), 0);
    EXPECT_TRUE(flash(1) == mtd1 && flash(2) == mtd2);
    EXPECT_EQ(sim::flash_changes(), 0u);
}

// One save of both texts leaves the data area two saves would leave, at half the flash work.
TEST_F(PartTable, BootArgsAreOneSaveWithTheDataOfTwo) {
    make();
    const uint64_t before = sim::flash_changes();
    ASSERT_EQ(hs_setenv("bootargs", "ubi.mtd=fs2 quiet"), 0);
    ASSERT_EQ(hs_setenv("bootcmd", "nand read ker2"), 0);
    const uint64_t two_saves = sim::flash_changes() - before;
    auto two1 = copy(1), two2 = copy(2);

    hs_env_free();
    make();
    PartitionTable t;
    ASSERT_EQ(flprog_get_part_table(&t), 0);
    strcpy(t.bootargs, "ubi.mtd=fs2 quiet");
    strcpy(t.bootcmd, "nand read ker2");
    const uint64_t start = sim::flash_changes();
    ASSERT_EQ(flprog_set_boot_args(&t), 0);
    EXPECT_EQ(2 * (sim::flash_changes() - start), two_saves);
    auto one1 = copy(1), one2 = copy(2);
    EXPECT_TRUE(one1.crc_good && one2.crc_good);
    EXPECT_TRUE(one1.data == two1.data) << "copy 1 data area differs";
    EXPECT_TRUE(one2.data == two2.data) << "copy 2 data area differs";
    ASSERT_GE(one1.entries.size(), 2u);
    EXPECT_EQ(one1.entries[one1.entries.size() - 2], "bootargs=ubi.mtd=fs2 quiet");
    EXPECT_EQ(one1.entries.back(), "bootcmd=nand read ker2");
}

TEST_F(PartTable, BootArgsSkipAnEmptyText) {
    make();
    PartitionTable t{};
    strcpy(t.bootcmd, "nand read ker2");
    ASSERT_EQ(flprog_set_boot_args(&t), 0);
    reload();
    EXPECT_EQ(value_or_none(hs_getenv("bootcmd")), "nand read ker2");
    EXPECT_EQ(value_or_none(hs_getenv("bootargs")),
              "mem=256M console=ttyAMA0,115200 ubi.mtd=fs1 root=ubi0:rootfs rw rootfstype=ubifs "
              "init=/linuxrc");
}

}  // namespace
