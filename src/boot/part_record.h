// Partition records and boot texts as the environment keeps them, read into one table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/types.h"

// A partition's record as kept in the environment variable named after the partition:
// "name:%s\tver:0x%08x\tsize:%u\tdate:0x%08x ". All zero when there is none.
struct PartitionRecord {
    char name[32];
    uint32_t size;
    VersionWord version;
    DateWord date;
};

constexpr size_t kBootTextSize = 512;

struct PartitionTable {
    PartitionRecord records[kPartitionCount];
    char bootargs[kBootTextSize];
    char bootcmd[kBootTextSize];
    // The stored texts that did not fit their fields when the table was read: bit i for the
    // name word of records[i] (32 characters or more), kCutBootargs and kCutBootcmd (512 or
    // more). The fields hold what fits, for display; a cut text is never stored back:
    // flprog_set_boot_args refuses a table with a cut text, and callers that change the
    // environment from a table check boot::check_boot_texts before anything else.
    uint32_t cut;
};
constexpr uint32_t kCutBootargs = 1u << kPartitionCount;
constexpr uint32_t kCutBootcmd = 1u << (kPartitionCount + 1);

// The variables of a boot-counting trial that a save of the boot texts also writes
// (boot/trial.h).
struct BootTrialChange;

namespace boot {
// Parses a stored record value with the stored pattern; fields after the first mismatch
// stay 0, a value without "name:" leaves the record zero. Returns the number of fields read.
int parse_part_record(const char* value, PartitionRecord* record);
// 0 when bootargs and bootcmd of the table were read whole. Otherwise writes
// "Error: bootargs is longer than 511 characters, it is left as it is\n" (or bootcmd) to
// standard error and returns -1.
int check_boot_texts(const PartitionTable* table);
}  // namespace boot

// The stored text of a record, as flprog_set_part_record stores it, into text.
constexpr size_t kRecordTextSize = 128;
void format_part_record(const PartitionRecord* record, char (&text)[kRecordTextSize]);

// Fills the table from the environment in memory (records, bootargs, bootcmd, cut). 0.
int flprog_get_part_table(PartitionTable* table);
// Stores the record in the variable named by its name and saves both copies. 0 or -1.
int flprog_set_part_record(const PartitionRecord* record);
// Saves bootargs and bootcmd (those not empty, in that order), then the trial's variables
// when one is given, with one save of the environment: on flash all change or none does.
// 0 when there is nothing to set; -1, with nothing changed, when the table holds a cut
// text (boot::check_boot_texts).
int flprog_set_boot_args(const PartitionTable* table, const BootTrialChange* trial = nullptr);
