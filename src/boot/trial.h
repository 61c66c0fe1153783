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

// Variables a save of the boot texts also writes (boot_trial_start, boot_trial_end, and
// the removal of a pending install's mark, boot/install_mark.h); count 0 for none.
struct BootTrialChange {
    EnvAssignment vars[4];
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
// A trial whose next start falls back: the boot loader raises the count first, then
// compares it with the limit, so a count that has reached the limit passes it then.
bool boot_trial_next_start_falls_back();
// With boot counting, what the final save of an update sets besides the boot texts:
// upgrade_available=1, bootcount=0 and an altbootcmd that starts old_slot with the boot
// arguments and command stored now. Nothing without boot counting. 0, or -1 after a
// message when the stored texts cannot make that command.
int boot_trial_start(Slot old_slot, BootTrialChange* change);
// During a trial, when slot is the slot the trial falls back to: the boot arguments and
// command that altbootcmd starts it with ("setenv bootargs ARGS; COMMAND", both naming
// slot), copied into the table, so that the slot is kept as the fallback starts it (with
// the " ip=" parameter -u drops from the new slot's). False, the table unchanged,
// otherwise: no trial, another slot, or an altbootcmd of another form.
bool boot_trial_fallback_texts(Slot slot, PartitionTable* table);
// During a trial, the slot altbootcmd starts (its bootargs and its command both name it,
// as slot_named_by reads them); else -1.
Slot boot_trial_fallback_slot();
// What a slot switch also sets during a trial: upgrade_available=0, bootcount=0.
void boot_trial_end(BootTrialChange* change);
// The refusal of -u and --check while a trial is open (boot counting and
// upgrade_available=1, from -u's final save until --commit, -S or --next-slot ends it):
// an update then would write the slot the trial falls back to, or, before the restart
// into the trial or after a fallback, build the next fallback from boot texts that are no
// longer the running slot's. 0 without an open trial; codes::kTrialOpen after the message,
// with the result log's text in result_text (cap bytes).
int boot_trial_refuse_update(char* result_text, size_t cap);
// --commit: ends a trial whose slot is running (one save); keeps the running slot when
// the boot loader fell back to it; no-op without a trial (also on a camera that does not
// count, whatever upgrade_available holds). 0, or -1 after a message.
int commit_boot_trial();
