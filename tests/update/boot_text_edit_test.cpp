// The update run's edit of the boot texts on its own: which digits change, what is
// refused, and the lines it prints.
#include <gtest/gtest.h>

#include <string>

#include "boot/part_record.h"
#include "common/text.h"
#include "update/update.h"

namespace {

const std::string kArgs1 = "mem=256M console=ttyAMA0,115200 ubi.mtd=fs1 root=ubi0:rootfs rw";
const std::string kArgs2 = "mem=256M console=ttyAMA0,115200 ubi.mtd=fs2 root=ubi0:rootfs rw";
const std::string kCmd1 = "nand read 0x42000000 ker1 0x800000; bootm 0x42000000";
const std::string kCmd2 = "nand read 0x42000000 ker2 0x800000; bootm 0x42000000";

struct Edited {
    int result;
    PartitionTable table;
    std::string out;
    std::string err;
};

Edited edit(Slot running, const std::string& bootargs, const std::string& bootcmd) {
    Edited e{};
    EXPECT_TRUE(text_copy(e.table.bootargs, bootargs.c_str()));
    EXPECT_TRUE(text_copy(e.table.bootcmd, bootcmd.c_str()));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    e.result = update::edit_boot_texts(&e.table, running);
    e.out = testing::internal::GetCapturedStdout();
    e.err = testing::internal::GetCapturedStderr();
    return e;
}

TEST(UpdateEditBootTexts, PointsBothTextsAtTheOtherSlot) {
    struct Case {
        const char* name;
        Slot running;
        std::string bootargs, bootcmd;
        std::string bootargs_after, bootcmd_after;
        std::string out;
    };
    const Case cases[] = {
        {"slot 1 to slot 2", 1, kArgs1, kCmd1, kArgs2, kCmd2,
         "  current is fs1 \n  current is ker1 \n"},
        {"slot 2 to slot 1", 2, kArgs2, kCmd2, kArgs1, kCmd1,
         "  current is fs2 \n  current is ker2 \n"},
        // bootcmd names one slot wholly: every kernel name changes, an echo's as the load's.
        // bootargs names the root file system by the word the running slot is read from;
        // another "=fs" (a recovery setting) is no root file system and stays.
        {"every kernel name and every root word change", 1, "recovery=fs1 ubi.mtd=fs1",
         "echo \"loading ker1\"; nand read A ker1 8; nand read B ker1 8",
         "recovery=fs1 ubi.mtd=fs2",
         "echo \"loading ker2\"; nand read A ker2 8; nand read B ker2 8",
         "  current is fs1 \n  current is ker1 \n"},
        {"a later =fs of the new slot is no root file system", 1, "ubi.mtd=fs1 rw mtdparts=x=fs2",
         kCmd1, "ubi.mtd=fs2 rw mtdparts=x=fs2", kCmd2, "  current is fs1 \n  current is ker1 \n"},
        {"an =fs inside the dropped ip parameter", 2, "mem=64M ip=hostfs=fs2 ubi.mtd=fs2 rw", kCmd2,
         "mem=64M ubi.mtd=fs1 rw", kCmd1,
         "  current is fs2 \n  current is ker2 \nbootargs have ip\n"},
        {"ip parameter in the middle is dropped", 1, "mem=64M ip=dhcp ubi.mtd=fs1", kCmd1,
         "mem=64M ubi.mtd=fs2", kCmd2, "  current is fs1 \n  current is ker1 \nbootargs have ip\n"},
        {"ip parameter last is kept", 1, "ubi.mtd=fs1 ip=dhcp", kCmd1, "ubi.mtd=fs2 ip=dhcp", kCmd2,
         "  current is fs1 \n  current is ker1 \nbootargs have ip\nbootargs do not have blank\n"},
        // The kernel is named by a word of its own: "ker" inside a longer word is no slot.
        {"a variable named ker... before the kernel", 1, kArgs1,
         "setenv kernel_addr 0x42000000; nand read ${kernel_addr} ker1 0x800000; bootm", kArgs2,
         "setenv kernel_addr 0x42000000; nand read ${kernel_addr} ker2 0x800000; bootm",
         "  current is fs1 \n  current is ker1 \n"},
        {"ker1 inside longer words", 2, kArgs2, "nand read mker2 ker2x ker2_b;ker2", kArgs1,
         "nand read mker2 ker2x ker2_b;ker1", "  current is fs2 \n  current is ker2 \n"},
    };
    for (const auto& c : cases) {
        Edited e = edit(c.running, c.bootargs, c.bootcmd);
        EXPECT_EQ(e.result, 0) << c.name;
        EXPECT_EQ(std::string(e.table.bootargs), c.bootargs_after) << c.name;
        EXPECT_EQ(std::string(e.table.bootcmd), c.bootcmd_after) << c.name;
        EXPECT_EQ(e.out, c.out) << c.name;
        EXPECT_EQ(e.err, "") << c.name;
    }
}

TEST(UpdateEditBootTexts, RefusesWhatItCannotEdit) {
    struct Case {
        const char* name;
        Slot running;
        std::string bootargs, bootcmd;
        int result;
        std::string out, err;
    };
    const std::string full_cmd = std::string(508, 'x') + "ker";  // 511 characters
    const Case cases[] = {
        {"bootargs names the other slot", 1, kArgs2, kCmd1, -10, "",
         "unknow fs partition or current fs mismatch bootargs fs!\n"},
        {"no running slot", -1, kArgs1, kCmd1, -10, "",
         "unknow fs partition or current fs mismatch bootargs fs!\n"},
        {"no file system in bootargs", 1, "root=/dev/nfs", kCmd1, -4, "",
         "cmdline: root=/dev/nfs \nbootargs not find fs, maybe NFS!\n"},
        {"no kernel in bootcmd", 1, kArgs1, "bootm", -4, "  current is fs1 \n",
         " bootcmd is null!\n"},
        {"kernel marker ends a full bootcmd", 1, kArgs1, full_cmd, -4, "  current is fs1 \n",
         "Error: bootcmd names neither ker1 nor ker2 as a word of its own: " + full_cmd + " \n"},
        {"ker only inside a longer word", 1, kArgs1, "nand read ${kernel_addr} ker1x; bootm", -4,
         "  current is fs1 \n",
         "Error: bootcmd names neither ker1 nor ker2 as a word of its own: nand read "
         "${kernel_addr} ker1x; bootm \n"},
        // A mixed boot: the boot loader loads ker2 with fs1. Writing slot 2 would erase the
        // kernel that runs.
        {"bootcmd names the slot that is not running", 1, kArgs1, kCmd2, -10, "  current is fs1 \n",
         "Error: bootcmd loads ker2, not the running slot's ker1: nothing is written\n"},
        // Texts that name both slots: which one boots cannot be told, whatever comes first.
        {"bootcmd names the other slot first", 2, kArgs2, "nand read ker1; nand read ker2", -4,
         "  current is fs2 \n",
         "Error: bootcmd loads kernels of both slots (ker1 and ker2): nothing is written\n"},
        {"bootcmd names the new kernel later", 1, kArgs1, "ker1 ker2", -4, "  current is fs1 \n",
         "Error: bootcmd loads kernels of both slots (ker1 and ker2): nothing is written\n"},
        {"bootargs names both root file systems", 1, "ubi.mtd=fs1 ubi.mtd=fs2", kCmd1, -4, "",
         "Error: bootargs names the root file systems of both slots (ubi.mtd=fs1 and "
         "ubi.mtd=fs2): nothing is written\n"},
        {"an =fs that is no root word names no slot", 1, "a=fs1 b=fs1", kCmd1, -10, "",
         "unknow fs partition or current fs mismatch bootargs fs!\n"},
        // After the edit the kernel must find the new slot's file system.
        {"the root word removed with the ip parameter", 2, "mem=64M ip=x:ubi.mtd=fs2 rw", kCmd2, -4,
         "  current is fs2 \n  current is ker2 \nbootargs have ip\n",
         "Error: the edited bootargs does not name fs1 in \"ubi.mtd=fs\": mem=64M rw \n"},
    };
    for (const auto& c : cases) {
        Edited e = edit(c.running, c.bootargs, c.bootcmd);
        EXPECT_EQ(e.result, c.result) << c.name;
        EXPECT_EQ(e.out, c.out) << c.name;
        EXPECT_EQ(e.err, c.err) << c.name;
    }
}

}  // namespace
