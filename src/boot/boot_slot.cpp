// The running boot slot, the slot of the next boot, and the switch between them.
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "boot/boot_slot.h"
#include "boot/boot_text.h"
#include "boot/install_mark.h"
#include "boot/mtd_info.h"
#include "boot/part_record.h"
#include "boot/trial.h"
#include "common/text.h"
#include "flash/flash.h"
#include "platform/regular_file.h"
#include "platform/sys.h"

namespace {

constexpr const char* kCmdline = "/proc/cmdline";
constexpr size_t kCmdlineRead = 1024;

// Boot arguments for a bootargs that names no root file system; the digit of its root
// file-system word is set to the chosen slot.
constexpr char kFallbackBootargs[128] =
    "mem=256M console=ttyAMA0,115200 ubi.mtd=fs1 root=ubi0:rootfs rw rootfstype=ubifs "
    "init=/linuxrc";

bool contains(const char* bytes, size_t n, const char* needle) {
    return memmem(bytes, n, needle, strlen(needle)) != nullptr;
}

void report_no_room(const char* variable, const char* marker) {
    fprintf(stderr,
            "Error: %s ends with \"%s\" at %zu characters, no room for the slot digit: it is "
            "left as it is\n",
            variable, marker, kBootTextSize - 1);
}

// 1 when the first good erase block of the MTD partition at node starts with erased
// bytes (all 0xFF), 0 when it holds data, -1 with errno set when it cannot be read.
// Silent: the caller's message names the slot. The first 2048 bytes of the block are
// looked at (the whole block when it is smaller), whatever the device's page size.
int starts_erased(const char* node) {
    flash::Device dev;
    if (dev.open(node, O_RDONLY) != flash::Device::Opened::kYes) {
        return -1;
    }
    const mtd_info_user& geo = dev.info();
    uint8_t page[2048];
    const uint32_t length = geo.erasesize < sizeof page ? geo.erasesize : uint32_t(sizeof page);
    // Not the flash layer's page walk: that one reports every bad block it skips, and this
    // check prints nothing of its own.
    for (uint64_t block = 0; geo.erasesize != 0 && block < geo.size; block += geo.erasesize) {
        const int bad = flash::block_is_bad(dev.fd(), block);
        if (bad < 0) {
            return -1;
        }
        if (bad > 0) {
            continue;
        }
        if (sys::pread(dev.fd(), page, length, off_t(block)) != ssize_t(length)) {
            if (errno == 0) {
                errno = EIO;
            }
            return -1;
        }
        return std::all_of(page, page + length, [](uint8_t b) { return b == 0xFF; }) ? 1 : 0;
    }
    return 1;  // no good block: nothing to start
}

// A slot the boot loader can start: both its records stored (a run that erased it and did
// not finish removed them) and its kernel partition holding data. 0, or -1 after a message.
int check_bootable(int slot) {
    PartitionTable table;
    flprog_get_part_table(&table);
    const int ker = slot_kernel(slot);
    const int fs = slot_file_system(slot);
    for (int part : {ker, fs}) {
        if (table.records[part].name[0] == '\0') {
            fprintf(stderr,
                    "Error: %s has no record: slot %d was never written whole, it is not "
                    "switched to\n",
                    kPartitionNames[part], slot);
            return -1;
        }
    }
    MtdPartitionInfo mtd[kPartitionCount];
    if (get_mtd_info(mtd) != 0) {
        return -1;
    }
    const char* node = mtd[ker].dev;
    if (strcmp(node, "/dev/") == 0) {
        fprintf(stderr, "Error: %s is not listed in /proc/mtd: slot %d is not switched to\n",
                kPartitionNames[ker], slot);
        return -1;
    }
    errno = 0;
    switch (starts_erased(node)) {
        case 0:
            return 0;
        case 1:
            fprintf(stderr,
                    "Error: %s on %s reads as erased: slot %d has no kernel, it is not switched "
                    "to\n",
                    kPartitionNames[ker], node, slot);
            return -1;
        default:
            fprintf(stderr, "Error: %s on %s cannot be read: %s: slot %d is not switched to\n",
                    kPartitionNames[ker], node, strerror(errno), slot);
            return -1;
    }
}

}  // namespace

Slot get_running_slot() {
    struct stat st;
    const int fd = open_regular_file(kCmdline, 0, &st);
    if (fd < 0) {
        if (fd == kNotRegularFile) {
            errno = EINVAL;
        }
        perror("open /proc/cmdline");
        return -1;
    }
    char text[kCmdlineRead];
    ssize_t n = sys::read(fd, text, sizeof text);
    sys::close(fd);
    size_t len = n > 0 ? size_t(n) : 0;
    // The root file-system word that the edits of bootargs change (boot_text_set_rootfs).
    for (const Slot slot : {1, 2}) {
        char word[sizeof kRootfsMarker + 1];
        snprintf(word, sizeof word, "%s%d", kRootfsMarker, slot);
        if (contains(text, len, word)) {
            return slot;
        }
    }
    return -1;
}

int set_boot_slot(int slot) {
    PartitionTable table;
    if (flprog_get_part_table(&table) < 0) {
        // Worded as the camera has always printed it: callers and the field match this text.
        fprintf(stderr, "get_env_mtd_table faild!\n");
        return -1;
    }
    // A switch ends a boot-counting trial in the same save: the slot is chosen by hand.
    BootTrialChange trial;
    boot_trial_end(&trial);
    // The next boot is chosen by hand: an install that waited for --activate is not taken
    // any more.
    install_mark_drop(trial.vars, &trial.count);
    // The slot the trial falls back to keeps the texts the fallback starts it with: -u
    // changed the stored ones for the slot on trial (dropping its " ip=").
    if (boot_trial_fallback_texts(slot, &table)) {
        return flprog_set_boot_args(&table, &trial);
    }
    if (boot::check_boot_texts(&table) != 0) {
        return -1;
    }
    const char digit = char('0' + slot);
    switch (boot_text_set_kernel(table.bootcmd, digit)) {
        case DigitEdit::kDone:
            break;
        case DigitEdit::kBothSlots:
            fputs(
                "Error: bootcmd loads kernels of both slots (ker1 and ker2): it is left as it "
                "is\n",
                stderr);
            return -1;
        default:
            fprintf(stderr, "Can't find kernel partition!\n");
            return -1;
    }
    switch (boot_text_set_rootfs(table.bootargs, digit)) {
        case DigitEdit::kNoMarker: {
            char fallback[kBootTextSize] = {};
            text_copy(fallback, kFallbackBootargs);
            boot_text_set_rootfs(fallback, digit);
            memcpy(table.bootargs, fallback, sizeof fallback);
            break;
        }
        case DigitEdit::kWouldOverflow:
            report_no_room("bootargs", "=fs");
            return -1;
        case DigitEdit::kBothSlots:
            fprintf(stderr,
                    "Error: bootargs names the root file systems of both slots (%s1 and %s2): "
                    "it is left as it is\n",
                    kRootfsMarker, kRootfsMarker);
            return -1;
        case DigitEdit::kDone:
            break;
    }
    return flprog_set_boot_args(&table, &trial);
}

Slot slot_named_by(const char* bootcmd, const char* bootargs) {
    const int kernel = boot_text_kernel_slot(bootcmd);
    return (kernel == 1 || kernel == 2) && boot_text_rootfs_slot(bootargs) == kernel ? kernel : -1;
}

Slot get_next_slot(const PartitionTable& table) {
    return slot_named_by(table.bootcmd, table.bootargs);
}

int set_next_slot(unsigned long slot) {
    if (slot != 1 && slot != 2) {
        fprintf(stderr, "Unknown fs index, please choose 1 or 2\n");
        return -1;
    }
    // The running slot is known to boot; the other one must hold a whole firmware.
    if (get_running_slot() != Slot(slot) && check_bootable(int(slot)) != 0) {
        return -1;
    }
    return set_boot_slot(int(slot)) != 0 ? -1 : 0;
}

int switch_system(unsigned long slot) {
    if (set_next_slot(slot) != 0) {
        return -1;
    }
    printf("\tFilesys will switch to fs%d after reboot!\n", int(slot));
    sys::sleep(3);
    return sys::system("reboot");
}
