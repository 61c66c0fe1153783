// The running boot slot, the slot of the next boot, and the switch between them.
#pragma once

#include "boot/part_record.h"
#include "common/types.h"

// The running slot, from /proc/cmdline: 1 when it holds "ubi.mtd=fs1", else 2 when it
// holds "ubi.mtd=fs2" (the root file-system word, kRootfsMarker), else -1 (also after
// perror "open /proc/cmdline").
Slot get_running_slot();
// The slot the next boot starts: the slot every kernel name of the table's bootcmd names
// (boot_text_kernel_slot) and its bootargs' root file-system words name
// (boot_text_rootfs_slot), when both name the same slot 1 or 2 wholly; else -1.
Slot get_next_slot(const PartitionTable& table);
// The same rule over any two texts: the slot a boot command and boot arguments both name
// (for get_next_slot the table's bootcmd and bootargs), or -1.
Slot slot_named_by(const char* bootcmd, const char* bootargs);
// Points bootargs and bootcmd at slot 1 or 2 (every kernel name, every root file-system
// word) and saves them, ending a boot-counting trial in the same save; a bootargs without
// a root file-system word is replaced by the built-in boot arguments for that slot, and
// texts that name both slots are refused. No check that the slot can boot (set_next_slot makes it).
// 0, or -1 after a message (a refused edit saves nothing).
int set_boot_slot(int slot);
// Points the next boot at slot 1 or 2 (--next-slot): the checks and the save of -S, without
// its announcement, wait and reboot. 0, or -1 after a message.
int set_next_slot(unsigned long slot);
// -S: set_next_slot, then the announcement, 3 seconds and "reboot". The reboot's status.
int switch_system(unsigned long slot);
