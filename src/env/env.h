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

constexpr uint32_t kEnvCopySize = 0x40000;
constexpr uint32_t kEnvBlockSize = 0x80000;
constexpr uint32_t kEnvDataOffset = 5;
constexpr uint32_t kEnvDataCapacity = kEnvCopySize - kEnvDataOffset;

// Loads the environment from the valid copy, or the default when neither CRC is good.
// 0 when an image is in place, -1 after a reported failure.
int hs_env_load();
// Value of the variable with exactly this name, or nullptr. Valid until the next set.
const char* hs_getenv(const char* name);
// Sets one variable (moving it to the end) and saves both copies. 0 or -1.
int hs_setenv(const char* name, const char* value);

// One variable of a set that must reach flash in a single save.
struct EnvAssignment {
    const char* name;
    const char* value;
};
// Sets several variables, in order, with the same effect on the data area as that many
// hs_setenv calls, and saves both copies once, so that on flash either all or none of
// them have changed. 0 or -1.
int hs_setenv_many(const EnvAssignment* vars, size_t count);

// Prints every entry as a line on standard output. 0, or -1 when not terminated.
int hs_printenv();
// Releases the image. Returns 0.
int hs_env_free();

// Reads the whole copy 1 or 2 into buf (kEnvCopySize bytes) and records its flash type.
int hs_env_read_copy(int copy, uint8_t* buf);
// Writes the image to both copies, the other copy first. 0, or negative.
int hs_env_save();
