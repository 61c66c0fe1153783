// The mark of a complete install that waits to be booted: --stream stores it, in the same
// save as the records of the slot it wrote, once every component was written, verified
// and read back; --activate points the next boot at that slot and removes it. Any later
// change of the slot or of the next boot removes it in its own save (-u and --stream
// with the records they remove, -S and --next-slot with the boot texts), and its text
// repeats the slot's records, so that a mark that no longer describes what the slot
// holds is never taken.
//
//   variable "pending_slot" = SLOT TAB KERNEL-RECORD TAB FS-RECORD
//   (SLOT the digit 1 or 2, each record as the environment stores it)
#pragma once

#include <cstddef>

#include "boot/part_record.h"
#include "common/types.h"
#include "env/env.h"

inline constexpr char kInstallMark[] = "pending_slot";
constexpr size_t kInstallMarkSize = 4 + 2 * kRecordTextSize;

// The mark's text for slot with the records table holds for its kernel and file system.
void install_mark_text(const PartitionTable& table, Slot slot, char (&text)[kInstallMarkSize]);

// The slot the stored mark names when it still describes the slot's records in table,
// else -1; 0 when there is no mark.
Slot install_mark_slot(const PartitionTable& table);

// Adds the mark's removal to vars (at *count) when a mark is stored.
void install_mark_drop(EnvAssignment* vars, size_t* count);
