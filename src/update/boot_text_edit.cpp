// The update run's edit of the boot texts: in memory, bootargs and bootcmd are pointed at
// the slot that is not running, and a " ip=" parameter is dropped.
#include <cstdio>

#include "boot/boot_text.h"
#include "common/result_codes.h"
#include "common/text.h"
#include "update/update.h"

namespace update {

int edit_boot_texts(PartitionTable* edited, Slot running) {
    PartitionTable& table = *edited;
    // The run's messages keep the camera's wording ("not find", "unknow"): callers and the
    // field match these texts.
    if (boot_text_after(table.bootargs, "=fs") == nullptr) {
        fprintf(stderr, "cmdline: %.*s \n", int(kBootTextSize - 1), table.bootargs);
        fputs("bootargs not find fs, maybe NFS!\n", stderr);
        return codes::kPtbFailed;
    }
    // The root file system is read from the same word on the kernel's command line
    // (get_running_slot): that word, wherever it stands, is the one edited.
    const int rootfs = boot_text_rootfs_slot(table.bootargs);
    if (rootfs == kBothSlots) {
        fprintf(stderr,
                "Error: bootargs names the root file systems of both slots (%s1 and %s2): "
                "nothing is written\n",
                kRootfsMarker, kRootfsMarker);
        return codes::kPtbFailed;
    }
    if ((running != 1 && running != 2) || rootfs != running) {
        fputs("unknow fs partition or current fs mismatch bootargs fs!\n", stderr);
        return codes::kFilesysFailed;
    }
    const char target = running == 2 ? '1' : '2';
    boot_text_set_rootfs(table.bootargs, target);
    puts(running == 2 ? "  current is fs2 " : "  current is fs1 ");

    // The kernel the boot loader loads: every ker1 or ker2 that is a word of its own, all of
    // the running slot, as bootargs' file system is: a mixed boot (ker2 loaded with fs1)
    // would have the run erase the kernel that runs, and a command that names ker1 in one
    // place and ker2 in another cannot be told to load the new slot alone.
    if (text_find(table.bootcmd, kBootTextSize, "ker") == nullptr) {
        fputs(" bootcmd is null!\n", stderr);
        return codes::kPtbFailed;
    }
    const int kernel = boot_text_kernel_slot(table.bootcmd);
    if (kernel == 0) {
        fprintf(stderr, "Error: bootcmd names neither ker1 nor ker2 as a word of its own: %.*s \n",
                int(kBootTextSize - 1), table.bootcmd);
        return codes::kPtbFailed;
    }
    if (kernel == kBothSlots) {
        fputs("Error: bootcmd loads kernels of both slots (ker1 and ker2): nothing is written\n",
              stderr);
        return codes::kPtbFailed;
    }
    if (kernel != running) {
        fprintf(stderr,
                "Error: bootcmd loads ker%d, not the running slot's ker%d: nothing is "
                "written\n",
                kernel, running);
        return codes::kFilesysFailed;
    }
    boot_text_set_kernel(table.bootcmd, target);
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

    // The ip removal works on a later word: a root file-system word inside the removed one
    // leaves bootargs that would not mount the slot about to be written. Checked before
    // anything is.
    if (boot_text_rootfs_slot(table.bootargs) != target - '0') {
        fprintf(stderr, "Error: the edited bootargs does not name fs%c in \"%s\": %.*s \n", target,
                kRootfsMarker, int(kBootTextSize - 1), table.bootargs);
        return codes::kPtbFailed;
    }
    return 0;
}

}  // namespace update
