// Boot counting: the trial of a newly written slot, its start, its end and its commit.
//
// A boot loader that counts raises "bootcount" at every start while "upgrade_available"
// is 1 and runs "altbootcmd" once it exceeds "bootlimit"; the environment holding a
// "bootlimit" above 0 is the sign of such a boot loader.
#pragma once

#include <cstddef>

#include "boot/part_record.h"
#include "common/types.h"
#include "env/env.h"

// Variables a save of the boot texts also writes (boot_trial_start, boot_trial_end);
// count 0 for none.
struct BootTrialChange {
    EnvAssignment vars[3];
    size_t count;
    char altbootcmd[16 + 2 * kBootTextSize + 16];  // "setenv bootargs A; C"
};

// The environment holds a "bootlimit" that is a decimal number above 0: the boot loader
// counts boots. A limit of 0, or one that is not a decimal number, means no counting.
bool boot_counting();
// upgrade_available is "1": a trial is running.
bool boot_trial_running();
// A trial whose count has passed the limit: the boot loader starts the fallback slot.
bool boot_trial_fell_back();
// With boot counting, what the final save of an update sets besides the boot texts:
// upgrade_available=1, bootcount=0 and an altbootcmd that starts old_slot with the boot
// arguments and command stored now. Nothing without boot counting. 0, or -1 after a
// message when the stored texts cannot make that command.
int boot_trial_start(Slot old_slot, BootTrialChange* change);
// What a slot switch also sets during a trial: upgrade_available=0, bootcount=0.
void boot_trial_end(BootTrialChange* change);
// --commit: ends a trial whose slot is running (one save); keeps the running slot when
// the boot loader fell back to it; no-op without a trial. 0, or -1 after a message.
int commit_boot_trial();
