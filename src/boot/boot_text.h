// Edits of the boot texts ("bootargs", "bootcmd") in their 512-byte fields.
#pragma once

#include <cstddef>

#include "boot/part_record.h"

// Result of setting a slot digit.
enum class DigitEdit {
    kDone,           // the character after the marker now holds the digit
    kNoMarker,       // the text has no such marker
    kWouldOverflow,  // the marker ends a 511-character text: appending would lose the NUL
};

// Puts digit right after the first occurrence of marker ("ker", "=fs"), whatever stood
// there. A marker that ends the text gets the digit appended.
DigitEdit boot_text_set_digit(char (&text)[kBootTextSize], const char* marker, char digit);

// The character right after the first marker, or '\0' at the end of the text; nullptr
// when the marker is absent.
const char* boot_text_after(const char* text, const char* marker);

// True when the character right after the first marker is digit (where the boot loader
// reads the slot) and no later marker is followed by digit: the text names that slot
// exactly once, in the place that decides the boot.
bool boot_text_names_slot_once(const char* text, const char* marker, char digit);

// The kernel partition bootcmd loads: the digit of the first "ker1" or "ker2" that is a
// word of its own (neither preceded nor followed by a letter, digit, '_', '-' or '.'), as
// the boot loader takes a partition name; "ker" inside a longer word ("kernel_addr",
// "mker1", "ker12") names no slot. nullptr when there is none.
const char* boot_text_kernel(const char* bootcmd);
// Sets the digit of that kernel name to digit ('1' or '2'). False when there is none.
bool boot_text_set_kernel(char (&bootcmd)[kBootTextSize], char digit);
// True when the first kernel name of bootcmd is ker<digit> and no later one is.
bool boot_text_names_kernel_once(const char* bootcmd, char digit);

enum class IpRemoval {
    kNone,     // no " ip=" parameter
    kRemoved,  // " ip=WORD" dropped, the blank after it kept
    kLast,     // the parameter is the last one (no blank after it): left as it was
};

// Removes the first " ip=" parameter from bootargs, unless it is the last one; says which
// of the three it found.
IpRemoval boot_text_remove_ip(char (&bootargs)[kBootTextSize]);
