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
