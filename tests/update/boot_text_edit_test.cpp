// The update run's edit of the boot texts on its own: which digits change, what is
// refused, and the lines it prints.
#include <gtest/gtest.h>

#include <string>

#include "boot/boot.h"
#include "common/text.h"
#include "update/update.h"

namespace {

struct EditCase {
    const char* name;
    Slot running;
    std::string bootargs;
    std::string bootcmd;
    int result;
    std::string bootargs_after;  // checked when result is 0
    std::string bootcmd_after;
    std::string out;
    std::string err;
};

TEST(UpdateEditBootTexts, Table) {
    const std::string args1 = "mem=256M console=ttyAMA0,115200 ubi.mtd=fs1 root=ubi0:rootfs rw";
    const std::string args2 = "mem=256M console=ttyAMA0,115200 ubi.mtd=fs2 root=ubi0:rootfs rw";
    const std::string cmd1 = "nand read 0x42000000 ker1 0x800000; bootm 0x42000000";
    const std::string cmd2 = "nand read 0x42000000 ker2 0x800000; bootm 0x42000000";
    const std::string long_cmd = std::string(508, 'x') + "ker";  // 511 characters
    const EditCase cases[] = {
        {.name = "slot 1 to slot 2",
         .running = 1,
         .bootargs = args1,
         .bootcmd = cmd1,
         .result = 0,
         .bootargs_after = args2,
         .bootcmd_after = cmd2,
         .out = "  current is fs1 \n  current is ker1 \n",
         .err = ""},
        {.name = "slot 2 to slot 1",
         .running = 2,
         .bootargs = args2,
         .bootcmd = cmd2,
         .result = 0,
         .bootargs_after = args1,
         .bootcmd_after = cmd1,
         .out = "  current is fs2 \n  current is ker2 \n",
         .err = ""},
        {.name = "only the first markers change",
         .running = 1,
         .bootargs = "a=fs1 b=fs1",
         .bootcmd = "ker1 ker1",
         .result = 0,
         .bootargs_after = "a=fs2 b=fs1",
         .bootcmd_after = "ker2 ker1",
         .out = "  current is fs1 \n  current is ker1 \n",
         .err = ""},
        {.name = "bootargs names the other slot",
         .running = 1,
         .bootargs = args2,
         .bootcmd = cmd1,
         .result = -10,
         .bootargs_after = "",
         .bootcmd_after = "",
         .out = "",
         .err = "unknow fs partition or current fs mismatch bootargs fs!\n"},
        {.name = "no running slot",
         .running = -1,
         .bootargs = args1,
         .bootcmd = cmd1,
         .result = -10,
         .bootargs_after = "",
         .bootcmd_after = "",
         .out = "",
         .err = "unknow fs partition or current fs mismatch bootargs fs!\n"},
        {.name = "no file system in bootargs",
         .running = 1,
         .bootargs = "root=/dev/nfs",
         .bootcmd = cmd1,
         .result = -4,
         .bootargs_after = "",
         .bootcmd_after = "",
         .out = "",
         .err = "cmdline: root=/dev/nfs \nbootargs not find fs, maybe NFS!\n"},
        {.name = "no kernel in bootcmd",
         .running = 1,
         .bootargs = args1,
         .bootcmd = "bootm",
         .result = -4,
         .bootargs_after = "",
         .bootcmd_after = "",
         .out = "  current is fs1 \n",
         .err = " bootcmd is null!\n"},
        {.name = "kernel marker ends a full bootcmd",
         .running = 1,
         .bootargs = args1,
         .bootcmd = long_cmd,
         .result = -4,
         .bootargs_after = "",
         .bootcmd_after = "",
         .out = "  current is fs1 \n",
         .err = " bootcmd too long to take the slot digit!\n"},
        {.name = "ip parameter in the middle is dropped",
         .running = 1,
         .bootargs = "mem=64M ip=dhcp ubi.mtd=fs1",
         .bootcmd = cmd1,
         .result = 0,
         .bootargs_after = "mem=64M ubi.mtd=fs2",
         .bootcmd_after = cmd2,
         .out = "  current is fs1 \n  current is ker1 \nbootargs have ip\n",
         .err = ""},
        {.name = "ip parameter last is kept",
         .running = 1,
         .bootargs = "ubi.mtd=fs1 ip=dhcp",
         .bootcmd = cmd1,
         .result = 0,
         .bootargs_after = "ubi.mtd=fs2 ip=dhcp",
         .bootcmd_after = cmd2,
         .out = "  current is fs1 \n  current is ker1 \nbootargs have ip\n"
                "bootargs do not have blank\n",
         .err = ""},
    };
    for (const auto& c : cases) {
        PartitionTable table{};
        ASSERT_TRUE(text_copy(table.bootargs, c.bootargs.c_str())) << c.name;
        ASSERT_TRUE(text_copy(table.bootcmd, c.bootcmd.c_str())) << c.name;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int result = update_edit_boot_texts(&table, c.running);
        std::string out = testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(out, c.out) << c.name;
        EXPECT_EQ(err, c.err) << c.name;
        if (c.result == 0) {
            EXPECT_EQ(std::string(table.bootargs), c.bootargs_after) << c.name;
            EXPECT_EQ(std::string(table.bootcmd), c.bootcmd_after) << c.name;
        }
    }
}

}  // namespace
