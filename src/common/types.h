// Shared vocabulary of the tool: version and date words, boot slots, and the fixed
// names of partitions and image components.
#pragma once

#include <sys/types.h>
#include <cstddef>
#include <cstdint>

static_assert(sizeof(off_t) == 8, "build with _FILE_OFFSET_BITS=64: flash offsets reach 2^32");

// Version word: bits 24-31 CPU code, 16-23 major, 8-15 minor (boot loaders: memory
// variant), 0-7 build. Printed "%d.%d.%d.%d" from the top byte down.
using VersionWord = uint32_t;
// Date word: year << 16 | month << 8 | day. Compared as a number, which orders dates.
using DateWord = uint32_t;
// Boot slot: 1 or 2; -1 when it cannot be told.
using Slot = int;

// The four bytes of a version word.
constexpr unsigned ver_cpu(VersionWord v) {
    return (v >> 24) & 0xFFu;
}
constexpr unsigned ver_major(VersionWord v) {
    return (v >> 16) & 0xFFu;
}
constexpr unsigned ver_minor(VersionWord v) {
    return (v >> 8) & 0xFFu;
}
constexpr unsigned ver_build(VersionWord v) {
    return v & 0xFFu;
}

// The fields of a date word, and the word of a date.
constexpr unsigned date_year(DateWord d) {
    return d >> 16;
}
constexpr unsigned date_month(DateWord d) {
    return (d >> 8) & 0xFFu;
}
constexpr unsigned date_day(DateWord d) {
    return d & 0xFFu;
}
constexpr DateWord make_date(unsigned year, unsigned month, unsigned day) {
    return (year << 16) | (month << 8) | day;
}

// The tool's version, shown by --help and -v. 0.1.0.1 as it has always been: callers and the
// field compare this text (--show prints its own "1.0.1", see boot/show.cpp).
inline constexpr const char kToolVersion[] = "0.1.0.1";

// The eleven MTD partitions, in the order every record, device list and lookup follows.
constexpr int kPartitionCount = 11;
inline constexpr const char* kPartitionNames[kPartitionCount] = {
    "uboot", "env1", "env2", "ker1", "ker2", "fs1", "fs2", "cfg", "oem", "rsd", "lorawanns"};
enum PartitionIndex : int {
    kPartUboot = 0,
    kPartEnv1 = 1,
    kPartEnv2 = 2,
    kPartKer1 = 3,
    kPartKer2 = 4,
    kPartFs1 = 5,
    kPartFs2 = 6,
};
// The kernel and the file-system partition of slot 1 or 2 (any other slot counts as 2, as
// the boot texts take it).
constexpr int slot_kernel(int slot) {
    return slot == 1 ? kPartKer1 : kPartKer2;
}
constexpr int slot_file_system(int slot) {
    return slot == 1 ? kPartFs1 : kPartFs2;
}
// Index of a partition name in kPartitionNames, or -1.
int partition_index(const char* name);

// The six components of an upgrade image, by their index in the header.
constexpr int kComponentCount = 6;
enum ComponentIndex : int {
    kCompCmd = 0,
    kCompBld = 1,
    kCompKer = 2,
    kCompFs = 3,
    kCompTool = 4,
    kCompBld2 = 5,
};
inline constexpr const char* kComponentNames[kComponentCount] = {"cmd", "bld",  "ker",
                                                                 "fs",  "tool", "bld2"};
