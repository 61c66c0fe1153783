// The device nodes of the partitions, from the kernel's MTD table (/proc/mtd).
#pragma once

#include "common/types.h"

struct MtdPartitionInfo {
    char dev[32];
    char name[32];
};

// Device node of every partition from its line of /proc/mtd ("/dev/" when not listed).
// 0, or -1 after perror "popen /proc/mtd".
int get_mtd_info(MtdPartitionInfo info[kPartitionCount]);
// Refuses to write partition `target` on a device that is not its own alone: a device that
// /proc/mtd also lists for another partition (the running slot's, the boot loader's, an
// environment copy's), or a node the environment is kept on. 0, or -1 after a message.
// A partition that is not listed ("/dev/") passes: no writer can open that node.
int mtd_check_target(const MtdPartitionInfo info[kPartitionCount], int target, Slot running);
