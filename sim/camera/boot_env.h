// The environment as the boot loader reads it at power-on. The boot loader is another
// program than the tool, so this reader shares no code with the tool's environment store:
// an end-to-end "boots slot N" then checks what the tool wrote instead of agreeing with it.
//
// Copy N is the first 262144 bytes of ROOT/dev/mtdN (N = 1, 2):
//   0  4       CRC-32 (IEEE 802.3, reflected, preset and result inverted) over bytes
//              5..262143, little-endian
//   4  1       flag byte
//   5  262139  entries "name=value\0" up to an empty entry (a second NUL)
// A copy is valid when its CRC matches. Of two valid copies the flag byte decides:
// - both devices NOR: the active copy (1) beats the obsolete one (0); equal flags take
//   copy 1; otherwise a copy whose flag is still erased (0xFF) wins, and any other pair
//   takes copy 1;
// - both devices NAND: the flag counts writes modulo 256; the higher count wins, 0 beats
//   255 across the wrap, and equal counts take copy 1.
// A NAND copy whose first erase block is bad cannot be read and is not valid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t kBootEnvCopySize = 0x40000;
constexpr size_t kBootEnvDataOffset = 5;

struct BootEnvCopy {
    bool readable = false;  // false: the first erase block is bad
    bool crc_good = false;
    uint8_t flag = 0;
};

struct BootEnv {
    BootEnvCopy copy[2];
    bool nor = false;                  // both devices NOR (else both NAND)
    int chosen = 0;                    // 1 or 2; 0 when neither copy is valid
    std::vector<std::string> entries;  // "name=value" of the chosen copy, in stored order
};

// The CRC-32 of the copies, bytewise from its table.
uint32_t boot_env_crc32(const uint8_t* data, size_t length);

// The copy the boot loader takes: 1 or 2, or 0 when neither is valid.
int boot_env_choose(bool nor, const BootEnvCopy& copy1, const BootEnvCopy& copy2);

// Reads both copies of the camera at root and chooses one. 0, or 1 after a message on
// standard error (a device missing, not NAND or NOR, or the two of different kinds).
int boot_env_read(const std::string& root, BootEnv* env);

// The value of the chosen copy's variable name; false when it has none.
bool boot_env_value(const BootEnv& env, const std::string& name, std::string* value);

// What a boot text names: slot 1 or 2, none (0), or both slots (kBothSlotsNamed).
constexpr int kBothSlotsNamed = 3;

// The slot of the kernel partition a boot command loads: every "ker1" or "ker2" that is a
// word of its own (no letter, digit, '_', '-' or '.' right before or after it), as the
// boot loader's partition lookup takes a name, when all name one slot. 0 when there is
// none, kBothSlotsNamed when the command loads kernels of both slots.
int boot_kernel_slot(const std::string& command);
// The slot of the root file system the kernel attaches: the digit after every
// "ubi.mtd=fs" of the boot arguments, as boot_kernel_slot says it. Other "=fs" texts
// (a recovery setting, a partition list) are not the root file system.
int boot_rootfs_slot(const std::string& bootargs);
