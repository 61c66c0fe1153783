// The running boot slot, the slot of the next boot, and the switch between them.
#include <fcntl.h>

#include <cstdio>
#include <cstring>

#include "boot/boot.h"
#include "boot/boot_text.h"
#include "common/text.h"
#include "platform/sys.h"

namespace {

constexpr const char* kCmdline = "/proc/cmdline";
constexpr size_t kCmdlineRead = 1024;

// Boot arguments for a bootargs that names no root file system; the digit after "=fs" is
// set to the chosen slot.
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

}  // namespace

Slot get_running_slot() {
    int fd = sys::open(kCmdline, O_RDONLY);
    if (fd < 0) {
        perror("open /proc/cmdline");
        return -1;
    }
    char text[kCmdlineRead];
    ssize_t n = sys::read(fd, text, sizeof text);
    sys::close(fd);
    size_t len = n > 0 ? size_t(n) : 0;
    if (contains(text, len, "ubi.mtd=fs1")) {
        return 1;
    }
    if (contains(text, len, "ubi.mtd=fs2")) {
        return 2;
    }
    return -1;
}

int set_boot_slot(int slot) {
    PartitionTable table;
    if (flprog_get_part_table(&table) < 0) {
        fprintf(stderr, "get_env_mtd_table faild!\n");
        return -1;
    }
    if (flprog_check_boot_texts(&table) != 0) {
        return -1;
    }
    const char digit = char('0' + slot);
    switch (boot_text_set_digit(table.bootcmd, "ker", digit)) {
        case DigitEdit::kNoMarker:
            fprintf(stderr, "Can't find kernel partition!\n");
            return -1;
        case DigitEdit::kWouldOverflow:
            report_no_room("bootcmd", "ker");
            return -1;
        case DigitEdit::kDone:
            break;
    }
    switch (boot_text_set_digit(table.bootargs, "=fs", digit)) {
        case DigitEdit::kNoMarker: {
            char fallback[kBootTextSize] = {};
            text_copy(fallback, kFallbackBootargs);
            boot_text_set_digit(fallback, "=fs", digit);
            memcpy(table.bootargs, fallback, sizeof fallback);
            break;
        }
        case DigitEdit::kWouldOverflow:
            report_no_room("bootargs", "=fs");
            return -1;
        case DigitEdit::kDone:
            break;
    }
    return flprog_set_boot_args(&table);
}

int switch_system(unsigned long slot) {
    if (slot != 1 && slot != 2) {
        fprintf(stderr, "Unknown fs index, please choose 1 or 2\n");
        return -1;
    }
    if (set_boot_slot(int(slot)) != 0) {
        return -1;
    }
    printf("\tFilesys will switch to fs%d after reboot!\n", int(slot));
    sys::sleep(3);
    return sys::system("reboot");
}
