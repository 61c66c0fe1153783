#include "boot/boot_text.h"

#include <cstring>

#include "common/text.h"

const char* boot_text_after(const char* text, const char* marker) {
    const char* at = text_find(text, kBootTextSize, marker);
    return at == nullptr ? nullptr : at + strlen(marker);
}

DigitEdit boot_text_set_digit(char (&text)[kBootTextSize], const char* marker, char digit) {
    const char* at = boot_text_after(text, marker);
    if (at == nullptr) {
        return DigitEdit::kNoMarker;
    }
    size_t pos = size_t(at - text);
    if (pos >= kBootTextSize - 1) {
        return DigitEdit::kWouldOverflow;
    }
    if (text[pos] == '\0') {
        text[pos + 1] = '\0';
    }
    text[pos] = digit;
    return DigitEdit::kDone;
}

bool boot_text_names_slot_once(const char* text, const char* marker, char digit) {
    const char* at = boot_text_after(text, marker);
    if (at == nullptr || *at != digit) {
        return false;
    }
    const size_t len = strlen(marker);
    for (const char* next = strstr(at, marker); next != nullptr; next = strstr(next + 1, marker)) {
        if (next[len] == digit) {
            return false;
        }
    }
    return true;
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

}  // namespace

const char* boot_text_kernel(const char* bootcmd) {
    return kernel_from(bootcmd, bootcmd);
}

bool boot_text_set_kernel(char (&bootcmd)[kBootTextSize], char digit) {
    if (text_len(bootcmd, kBootTextSize) == kBootTextSize) {
        return false;
    }
    const char* at = boot_text_kernel(bootcmd);
    if (at == nullptr) {
        return false;
    }
    bootcmd[at - bootcmd] = digit;
    return true;
}

bool boot_text_names_kernel_once(const char* bootcmd, char digit) {
    const char* at = boot_text_kernel(bootcmd);
    if (at == nullptr || *at != digit) {
        return false;
    }
    for (const char* next = kernel_from(bootcmd, at); next != nullptr;
         next = kernel_from(bootcmd, next)) {
        if (*next == digit) {
            return false;
        }
    }
    return true;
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
