// Edits of the boot texts ("bootargs", "bootcmd") in their 512-byte fields.
#pragma once

#include <cstddef>

#include "boot/part_record.h"

// Result of setting a slot digit.
enum class DigitEdit {
    kDone,           // the character after the marker now holds the digit
    kNoMarker,       // the text has no such marker
    kWouldOverflow,  // the marker ends a 511-character text: appending would lose the NUL
    kBothSlots,      // the text names both slots: which one it means cannot be told
};

// The character right after the first marker, or '\0' at the end of the text; nullptr
// when the marker is absent.
const char* boot_text_after(const char* text, const char* marker);

// The slot a boot text names: 1 or 2 when all its names are of that slot, 0 when it has
// none, kBothSlots when it names both.
constexpr int kBothSlots = 3;

// bootcmd names a kernel by every "ker1" or "ker2" that is a word of its own (neither
// preceded nor followed by a letter, digit, '_', '-' or '.'), as the boot loader takes a
// partition name; "ker" inside a longer word ("kernel_addr", "mker1", "ker12") names no
// slot. A command that loads ker1 in one place and ker2 in another names both.
int boot_text_kernel_slot(const char* bootcmd);
// Sets every kernel name of bootcmd to ker<digit> ('1' or '2'), so that it names one slot
// wholly. kNoMarker when it has none (or is not terminated in its field), kBothSlots when
// it names both; bootcmd is unchanged then.
DigitEdit boot_text_set_kernel(char (&bootcmd)[kBootTextSize], char digit);

// The root file-system word: "ubi.mtd=fs" and the slot digit, as the kernel's command line
// names the running file system (get_running_slot) and as the kernel attaches it. The
// same word, in every place it stands, is read and edited; any other "=fs" (a recovery
// setting, a partition list) names no root file system and is left as it is.
constexpr const char kRootfsMarker[] = "ubi.mtd=fs";
// The slot the root file-system words of bootargs name (their digits 1 or 2).
int boot_text_rootfs_slot(const char* bootargs);
// Puts digit after every root file-system marker of bootargs (appended where one ends the
// text). kNoMarker when there is none, kBothSlots when the words name both slots,
// kWouldOverflow when a marker ends a 511-character text; bootargs is unchanged then.
DigitEdit boot_text_set_rootfs(char (&bootargs)[kBootTextSize], char digit);

enum class IpRemoval {
    kNone,     // no " ip=" parameter
    kRemoved,  // " ip=WORD" dropped, the blank after it kept
    kLast,     // the parameter is the last one (no blank after it): left as it was
};

// Removes the first " ip=" parameter from bootargs, unless it is the last one; says which
// of the three it found.
IpRemoval boot_text_remove_ip(char (&bootargs)[kBootTextSize]);
