#include "boot/boot_text.h"

#include <cstring>

#include "common/text.h"

const char* boot_text_after(const char* text, const char* marker) {
    const char* at = text_find(text, kBootTextSize, marker);
    return at == nullptr ? nullptr : at + strlen(marker);
}

namespace {

// A character that continues a partition or variable name.
bool name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
}

// The digit of the first whole "ker1" or "ker2" at or after from, or nullptr.
const char* kernel_from(const char* text, const char* from) {
    for (const char* at = strstr(from, "ker"); at != nullptr; at = strstr(at + 1, "ker")) {
        const char digit = at[3];
        if ((digit == '1' || digit == '2') && !name_char(at[4]) &&
            (at == text || !name_char(at[-1]))) {
            return at + 3;
        }
    }
    return nullptr;
}

// Adds the slot of a digit to the slots seen so far (0, 1, 2 or kBothSlots).
int with_slot(int seen, char digit) {
    const int slot = digit == '1' ? 1 : digit == '2' ? 2 : 0;
    if (slot == 0 || seen == slot) {
        return seen;
    }
    return seen == 0 ? slot : kBothSlots;
}

}  // namespace

int boot_text_kernel_slot(const char* bootcmd) {
    int slots = 0;
    for (const char* at = kernel_from(bootcmd, bootcmd); at != nullptr;
         at = kernel_from(bootcmd, at)) {
        slots = with_slot(slots, *at);
    }
    return slots;
}

DigitEdit boot_text_set_kernel(char (&bootcmd)[kBootTextSize], char digit) {
    if (text_len(bootcmd, kBootTextSize) == kBootTextSize) {
        return DigitEdit::kNoMarker;
    }
    switch (boot_text_kernel_slot(bootcmd)) {
        case 0:
            return DigitEdit::kNoMarker;
        case kBothSlots:
            return DigitEdit::kBothSlots;
        default:
            break;
    }
    for (const char* at = kernel_from(bootcmd, bootcmd); at != nullptr;
         at = kernel_from(bootcmd, at)) {
        bootcmd[at - bootcmd] = digit;
    }
    return DigitEdit::kDone;
}

int boot_text_rootfs_slot(const char* bootargs) {
    int slots = 0;
    const size_t len = strlen(kRootfsMarker);
    for (const char* at = strstr(bootargs, kRootfsMarker); at != nullptr;
         at = strstr(at + 1, kRootfsMarker)) {
        slots = with_slot(slots, at[len]);
    }
    return slots;
}

DigitEdit boot_text_set_rootfs(char (&bootargs)[kBootTextSize], char digit) {
    if (text_find(bootargs, kBootTextSize, kRootfsMarker) == nullptr) {
        return DigitEdit::kNoMarker;
    }
    if (boot_text_rootfs_slot(bootargs) == kBothSlots) {
        return DigitEdit::kBothSlots;
    }
    const size_t len = strlen(kRootfsMarker);
    char edited[kBootTextSize];
    memcpy(edited, bootargs, sizeof edited);
    for (char* at = strstr(edited, kRootfsMarker); at != nullptr;
         at = strstr(at + 1, kRootfsMarker)) {
        const size_t pos = size_t(at - edited) + len;
        if (pos >= kBootTextSize - 1) {
            return DigitEdit::kWouldOverflow;
        }
        if (edited[pos] == '\0') {
            edited[pos + 1] = '\0';
        }
        edited[pos] = digit;
    }
    memcpy(bootargs, edited, sizeof edited);
    return DigitEdit::kDone;
}

IpRemoval boot_text_remove_ip(char (&bootargs)[kBootTextSize]) {
    const char* ip = text_find(bootargs, kBootTextSize, " ip=");
    if (ip == nullptr) {
        return IpRemoval::kNone;
    }
    const char* next_blank = strchr(ip + 1, ' ');
    if (next_blank == nullptr) {
        return IpRemoval::kLast;
    }
    // Rebuilt in a buffer as large as the field, so no tail of a long text is lost.
    char rebuilt[kBootTextSize] = {};
    size_t head = size_t(ip - bootargs);
    memcpy(rebuilt, bootargs, head);
    text_copy(rebuilt + head, kBootTextSize - head, next_blank);
    memcpy(bootargs, rebuilt, kBootTextSize);
    return IpRemoval::kRemoved;
}
