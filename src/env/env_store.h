// Internals of the environment store, shared by its source files and its tests.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "env/env.h"
#include "flash/flash.h"
#include "platform/sys.h"
#include "platform/unique_fd.h"

// MTD device types the store accepts.
constexpr uint8_t kFlashNor = flash::kTypeNor;
constexpr uint8_t kFlashNand = flash::kTypeNand;

// Flag values of rule 1 (both copies on NOR flash).
constexpr uint8_t kFlagActive = 1;
constexpr uint8_t kFlagObsolete = 0;

// Where one copy lives. The erase-block size is the store's own assumption, not the
// device's: a copy write always rewrites one whole block of this size.
struct EnvDevice {
    char node[16];
    uint32_t copy_offset;
    uint32_t copy_size;
    uint32_t block_size;
    uint32_t block_count;
    uint8_t flash_type;  // recorded by hs_env_read_copy; 0 until then
};

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using ByteBuffer = std::unique_ptr<uint8_t, FreeDeleter>;

// The one store of the process.
struct EnvStore {
    EnvDevice dev[2];
    ByteBuffer image;  // kEnvCopySize bytes: CRC word, flag byte, data area
    // The copy the image came from, or after a failed save the copy known to be valid.
    int current_copy = 0;
    int flag_rule = 0;
    // Per copy: it holds a good CRC on flash, as read at the load or read back after this
    // process wrote it. A copy whose write began and was not read back whole is not.
    bool known_good[2] = {false, false};
    EnvState state{};
    bool saves_held = false;  // env::hold_saves: sets stay in memory
};

// The process's one store; its devices are the built-in ones (a load sets them again).
EnvStore& env_store();
// The built-in entry of copy 1 or 2 (flash_type 0).
EnvDevice env_builtin_device(int copy);
// The store's entry of copy 1 or 2.
inline EnvDevice& env_device(int copy) {
    return env_store().dev[copy - 1];
}

// End of the erase-block range a copy must fit in.
off_t env_range_end(const EnvDevice& dev);

// The data area of a copy buffer; the CRC word stored in the buffer, the CRC-32 its data
// area has, and the latter written into the former.
inline uint8_t* env_data(uint8_t* copy) {
    return copy + kEnvDataOffset;
}
uint32_t env_stored_crc(const uint8_t* copy);
uint32_t env_data_crc(const uint8_t* copy);
void env_store_crc(uint8_t* copy);

// The 180 bytes of the default environment, entries and end marker.
extern const uint8_t kEnvDefault[180];

// Flash I/O of a copy on an open device, through the flash layer (flash/flash.h).
// 0 for a good block, 1 for a bad one (NOR: always 0, nothing asked), or the failed
// request's negative result after "Cannot read bad block mark".
int mtd_block_is_bad(int fd, uint8_t type, off_t block_offset);
// Reads count bytes of the copy's range from offset, skipping bad NAND blocks. count, or -1
// after a message.
ssize_t mtd_read_range(int copy, int fd, uint8_t* buf, size_t count, off_t offset, uint8_t type);
// Erases and writes count bytes at offset block by block, skipping bad NAND blocks and
// keeping the bytes of a block the data do not cover. The bytes processed, or negative
// after a message.
ssize_t mtd_write_range(int copy, int fd, const uint8_t* data, size_t count, off_t offset,
                        uint8_t type);
// Advances the image's flag byte (its flag rule's next value), writes the image into copy
// target through target_fd and reads it back; on NOR it then marks the current copy
// obsolete through current_fd. The target counts as known good only once read back.
// 0, or negative after a message.
int env_write_copy(int current_fd, int target_fd, int target);
// Reads the copy just written back through its descriptor: true when it holds the image,
// byte for byte, with a good CRC.
bool env_copy_reads_back(int copy, int fd);
// Programs the flag byte at offset of copy's open device to 0 (obsolete), without an
// erase. 0, or -1 after a message.
int env_mark_obsolete(int copy, int fd, off_t offset);

// Applies one set to a data area in memory (no CRC, no save): removes the variable,
// appends it (unless value is nullptr). 0, or -1 after the walk's or the overflow message.
int env_put(uint8_t* data, const char* name, const char* value);
