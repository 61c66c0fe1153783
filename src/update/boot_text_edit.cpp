// The update run's edit of the boot texts: in memory, bootargs and bootcmd are pointed at
// the slot that is not running, and a " ip=" parameter is dropped.
#include <cstdio>

#include "boot/boot_text.h"
#include "common/result_codes.h"
#include "common/text.h"
#include "update/update.h"

namespace {

// named: whether the edited text names partition `part` of the target slot exactly once,
// right after its first marker (bootcmd: as its first kernel name). When it does not,
// the message.
bool named_once(bool named, const char* field, const char* text, const char* marker,
                const char* part, char target) {
    if (named) {
        return true;
    }
    fprintf(stderr, "Error: the edited %s does not name %s%c once, after its first \"%s\": %.*s \n",
            field, part, target, marker, int(kBootTextSize - 1), text);
    return false;
}

}  // namespace

namespace update {

int edit_boot_texts(PartitionTable* edited, Slot running) {
    PartitionTable& table = *edited;
    // The run's messages keep the camera's wording ("not find", "unknow"): callers and the
    // field match these texts.
    const char* fs = boot_text_after(table.bootargs, "=fs");
    if (fs == nullptr) {
        fprintf(stderr, "cmdline: %.*s \n", int(kBootTextSize - 1), table.bootargs);
        fputs("bootargs not find fs, maybe NFS!\n", stderr);
        return codes::kPtbFailed;
    }
    size_t fs_digit = size_t(fs - table.bootargs);
    if (running == 2 && *fs == '2') {
        table.bootargs[fs_digit] = '1';
        puts("  current is fs2 ");
    } else if (running == 1 && *fs == '1') {
        table.bootargs[fs_digit] = '2';
        puts("  current is fs1 ");
    } else {
        fputs("unknow fs partition or current fs mismatch bootargs fs!\n", stderr);
        return codes::kFilesysFailed;
    }

    // The kernel the boot loader loads is the first ker1 or ker2 that is a word of its own.
    // It must be the running slot's, as bootargs' file system must: a mixed boot (ker2
    // loaded with fs1) would have the run erase the kernel that runs.
    if (text_find(table.bootcmd, kBootTextSize, "ker") == nullptr) {
        fputs(" bootcmd is null!\n", stderr);
        return codes::kPtbFailed;
    }
    const char* kernel = boot_text_kernel(table.bootcmd);
    if (kernel == nullptr) {
        fprintf(stderr, "Error: bootcmd names neither ker1 nor ker2 as a word of its own: %.*s \n",
                int(kBootTextSize - 1), table.bootcmd);
        return codes::kPtbFailed;
    }
    if (*kernel != char('0' + running)) {
        fprintf(stderr,
                "Error: bootcmd loads ker%c, not the running slot's ker%d: nothing is "
                "written\n",
                *kernel, running);
        return codes::kFilesysFailed;
    }
    boot_text_set_kernel(table.bootcmd, running == 2 ? '1' : '2');
    puts(running == 2 ? "  current is ker2 " : "  current is ker1 ");

    switch (boot_text_remove_ip(table.bootargs)) {
        case IpRemoval::kNone:
            break;
        case IpRemoval::kLast:
            puts("bootargs have ip");
            puts("bootargs do not have blank");
            break;
        case IpRemoval::kRemoved:
            puts("bootargs have ip");
            break;
    }

    // The edits above work on the first markers and the ip removal on a later word: a
    // marker inside the removed word, or a second one naming the same slot, leaves texts
    // that would not boot the slot about to be written. Checked before anything is.
    const char target = running == 2 ? '1' : '2';
    if (!named_once(boot_text_names_slot_once(table.bootargs, "=fs", target), "bootargs",
                    table.bootargs, "=fs", "fs", target) ||
        !named_once(boot_text_names_kernel_once(table.bootcmd, target), "bootcmd", table.bootcmd,
                    "ker", "ker", target)) {
        return codes::kPtbFailed;
    }
    return 0;
}

}  // namespace update
