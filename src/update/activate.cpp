// --activate: the switch to the slot a streamed install left complete, in one save of the
// boot texts (pointed at that slot, as the update run points them), a boot-counting trial's
// variables, and the removal of the install's mark. Until that save the running slot stays
// the one that boots; after it, the new one does.
#include <cstdio>

#include "boot/boot_slot.h"
#include "boot/boot_text.h"
#include "boot/install_mark.h"
#include "boot/part_record.h"
#include "boot/trial.h"
#include "common/result_codes.h"
#include "update/run_steps.h"
#include "update/update.h"

int update::activate_install() {
    const Slot running = get_running_slot();
    PartitionTable table;
    flprog_get_part_table(&table);
    const Slot pending = install_mark_slot(table);
    if (pending == 0) {
        fputs(
            "Error: no complete install awaits --activate (update --stream makes one): "
            "nothing written\n",
            stderr);
        return codes::kNoInstall;
    }
    if (pending < 0) {
        fprintf(stderr,
                "Error: the slot of the last install changed since (its records are not the "
                "ones it stored): it is not activated, nothing written\n");
        return codes::kNoInstall;
    }
    if (pending == running || (running != 1 && running != 2)) {
        fprintf(stderr,
                "Error: slot %d of the last install is not the slot that is not running: it "
                "is not activated, nothing written\n",
                pending);
        return codes::kNoInstall;
    }
    printf("Activate the install of slot %d\n", pending);
    if (boot::check_boot_texts(&table) != 0) {
        return codes::kPtbFailed;
    }
    if (int code = edit_boot_texts(&table, running); code != 0) {
        return code;
    }
    BootTrialChange change;
    if (boot_trial_start(running, &change) != 0) {
        fputs(detail::kFinalSaveMessage, stderr);
        return codes::kFinalSaveFailed;
    }
    install_mark_drop(change.vars, &change.count);
    if (flprog_set_boot_args(&table, &change) < 0) {
        fputs(detail::kFinalSaveMessage, stderr);
        return codes::kFinalSaveFailed;
    }
    printf("Slot %d boots next\n", pending);
    return 0;
}
