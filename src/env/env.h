// The boot loader's environment, kept in two redundant copies on /dev/mtd1 and /dev/mtd2.
//
// On-flash layout of one copy (262144 bytes at the start of the device's first 512 KiB
// erase block; the block's second half is kept as it is on every write):
//   0  4       CRC-32 over bytes 5..262143, little-endian
//   4  1       flag byte (NOR: 1 active / 0 obsolete; NAND: counter +1 per write, mod 256)
//   5  262139  data area: "name=value\0" entries, ended by an empty entry (a second NUL)
#pragma once

#include <cstddef>
#include <cstdint>

// The device nodes of copy 1 and copy 2.
inline constexpr const char* kEnvDeviceNodes[2] = {"/dev/mtd1", "/dev/mtd2"};

constexpr uint32_t kEnvCopySize = 0x40000;
constexpr uint32_t kEnvBlockSize = 0x80000;
constexpr uint32_t kEnvDataOffset = 5;
constexpr uint32_t kEnvDataCapacity = kEnvCopySize - kEnvDataOffset;

// One variable of a set that must reach flash in a single save.
struct EnvAssignment {
    const char* name;
    const char* value;  // nullptr: the variable is removed
};

// What a load found on flash, for diagnostics and tests.
struct EnvCopyState {
    bool crc_good;       // stored CRC matches the data area
    uint8_t flag;        // flag byte as read
    uint8_t flash_type;  // 3 NOR, 4 NAND
};
struct EnvState {
    int current_copy;  // copy the image came from (1 or 2); 0 when none is loaded
    int flag_rule;     // 1 both NOR, 2 both NAND; 0 when the load stopped before
    bool default_env;  // neither CRC was good: the image is the default environment
    EnvCopyState copy[2];
};

// Loads the environment from the valid copy, or the default when neither CRC is good.
// 0 when an image is in place, -1 after a reported failure.
int hs_env_load();
// Value of the variable with exactly this name, or nullptr. Valid until the next set.
const char* hs_getenv(const char* name);
// Sets one variable (moving it to the end) and saves both copies. 0 or -1. A variable
// without room for its new entry keeps its old one; a failed save keeps the new entry in
// memory.
int hs_setenv(const char* name, const char* value);
// Prints every entry as a line on standard output. 0, or -1 after a message when no
// environment is loaded or its data area is not terminated (the entries before the fault
// are printed).
int hs_printenv();
// Releases the image. Returns 0.
int hs_env_free();
// Reads the whole copy 1 or 2 into buf (kEnvCopySize bytes) and records its flash type.
// 0, or -1: after a message, or at once for a copy number other than 1 or 2.
int hs_env_read_copy(int copy, uint8_t* buf);
// Writes the image to both copies, the other copy first, each read back before the next
// step. The current copy is not erased while the other is not known to be valid; after a
// failure the copy known to be valid becomes the current one. 0, or negative.
int hs_env_save();

namespace env {

// Sets several variables, in order, with the same effect on the data area as that many
// hs_setenv calls, and saves both copies once, so that on flash either all or none of
// them have changed. 0 or -1. When one does not fit, none is set, in memory or on flash.
int set_many(const EnvAssignment* vars, size_t count);
// How many of these sets, applied in order as that many saves would apply them, find room
// in the loaded environment: count when all do, else the index of the first that would
// not, after the message its set would give. Changes nothing, so that a run can know before
// it starts that every set it will make fits.
size_t sets_that_fit(const EnvAssignment* vars, size_t count);
// Calls fn with every entry ("name=value", a NUL-terminated text of len bytes) in
// stored order. 0, or -1 after the message hs_printenv gives.
int for_each(void (*fn)(const char* entry, size_t len, void* context), void* context);
// From now until the next load, sets change the loaded image only: a save succeeds without
// opening a device, so that a run which must write nothing (the update's dry run) can go
// through steps that store variables, and see them stored, with the flash left as it is.
void hold_saves();
// State of the store after the last hs_env_load (all zero before one).
EnvState state();
// The copy a load takes: 1 or 2, or 0 when neither CRC is good (the default is used).
int choose_copy(int flag_rule, bool crc1_good, bool crc2_good, uint8_t flag1, uint8_t flag2);

}  // namespace env
