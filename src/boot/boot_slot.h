// The running boot slot, the slot of the next boot, and the switch between them.
#pragma once

#include "boot/part_record.h"
#include "common/types.h"

Slot get_running_slot();
// The slot the next boot starts: the digit after the first "ker" of the table's bootcmd
// and after the first "=fs" of its bootargs, when both name the same slot 1 or 2; else -1.
Slot get_next_slot(const PartitionTable& table);
int set_boot_slot(int slot);
// Points the next boot at slot 1 or 2 (--next-slot): the checks and the save of -S, without
// its announcement, wait and reboot. 0, or -1 after a message.
int set_next_slot(unsigned long slot);
// -S: set_next_slot, then the announcement, 3 seconds and "reboot". The reboot's status.
int switch_system(unsigned long slot);
