// The store's state, the load that chooses a copy, and the release.
#include "env/env_store.h"

#include <sys/stat.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/crc32.h"
#include "common/text.h"
#include "platform/sys.h"

// Entries each with its NUL, then the empty entry and one more NUL.
const uint8_t kEnvDefault[180] =
    "bootcmd=bootp; setenv bootargs root=/dev/nfs nfsroot=${serverip}:${rootpath} "
    "ip=${ipaddr}:${serverip}:${gatewayip}:${netmask}:${hostname}::off; bootm\0"
    "bootdelay=5\0"
    "baudrate=115200\0"
    "\0";

EnvDevice env_builtin_device(int copy) {
    EnvDevice dev{};
    text_copy(dev.node, kEnvDeviceNodes[copy == 1 ? 0 : 1]);
    dev.copy_offset = 0;
    dev.copy_size = kEnvCopySize;
    dev.block_size = kEnvBlockSize;
    // A single block makes the range end at 0x80000, so a copy has no spare block to move to when
    // its own is bad.
    dev.block_count = 1;
    dev.flash_type = 0;
    return dev;
}

EnvStore& env_store() {
    static EnvStore store{{env_builtin_device(1), env_builtin_device(2)}, {}, 0, 0, {}, {}};
    return store;
}

// Rounds the copy's offset down to its block, then adds the blocks: offset 0 with one block of
// 0x80000 ends at 0x80000.
off_t env_range_end(const EnvDevice& dev) {
    const off_t block = dev.block_size;
    return off_t(dev.copy_offset) / block * block + off_t(dev.block_count) * block;
}

// Put together byte by byte, so the host's byte order does not matter: 78 56 34 12 gives
// 0x12345678.
uint32_t env_stored_crc(const uint8_t* copy) {
    return uint32_t(copy[0]) | uint32_t(copy[1]) << 8 | uint32_t(copy[2]) << 16 |
           uint32_t(copy[3]) << 24;
}

// The flag byte at 4 is left out, so a copy marked obsolete after its write still has a good CRC.
uint32_t env_data_crc(const uint8_t* copy) {
    return crc32_update(0, copy + kEnvDataOffset, kEnvDataCapacity);
}

// Must follow the last change to the data area and precede the save, whose read-back check
// compares this word with the data.
void env_store_crc(uint8_t* copy) {
    const uint32_t crc = env_data_crc(copy);
    for (int i = 0; i < 4; ++i) {
        copy[i] = uint8_t(crc >> (8 * i));
    }
}

namespace {

ByteBuffer alloc_copy() {
    ByteBuffer buf(static_cast<uint8_t*>(std::calloc(1, kEnvCopySize)));
    if (!buf) {
        fprintf(stderr, "Not enough memory for environment (%ld bytes)\n", long(kEnvCopySize));
    }
    return buf;
}

// Reads both copies into a and b and judges them, as the load does. The state's
// current_copy is the copy a load would take. 0, or -1 after a message.
int read_both(ByteBuffer& a, ByteBuffer& b, EnvState& st) {
    EnvStore& env = env_store();
    // Fresh entries also reset flash_type to 0, so no type from an earlier load survives.
    env.dev[0] = env_builtin_device(1);
    env.dev[1] = env_builtin_device(2);
    for (const EnvDevice& dev : env.dev) {
        struct stat info;
        if (sys::stat(dev.node, &info) != 0) {
            fprintf(stderr, "Cannot access MTD device %s: %s\n", dev.node, strerror(errno));
            return -1;
        }
    }
    a = alloc_copy();
    if (!a || hs_env_read_copy(1, a.get()) != 0) {
        return -1;
    }
    // Filled before copy 2 is read, so a load that fails there still reports what copy 1 held.
    st.copy[0] = {env_stored_crc(a.get()) == env_data_crc(a.get()), a.get()[4],
                  env.dev[0].flash_type};
    b = alloc_copy();
    if (!b || hs_env_read_copy(2, b.get()) != 0) {
        return -1;
    }
    const uint8_t t1 = env.dev[0].flash_type;
    const uint8_t t2 = env.dev[1].flash_type;
    if (t1 == kFlashNor && t2 == kFlashNor) {
        st.flag_rule = 1;
    } else if (t1 == kFlashNand && t2 == kFlashNand) {
        st.flag_rule = 2;
    } else {
        fprintf(stderr, "Incompatible flash types!\n");
        return -1;
    }
    // Reached only when both types agree; after an incompatible pair the state keeps copy 2 as
    // zeros.
    st.copy[1] = {env_stored_crc(b.get()) == env_data_crc(b.get()), b.get()[4], t2};
    st.current_copy = env::choose_copy(st.flag_rule, st.copy[0].crc_good, st.copy[1].crc_good,
                                       st.copy[0].flag, st.copy[1].flag);
    st.default_env = st.current_copy == 0;
    return 0;
}

}  // namespace

// The old image and state go first, so a failed load leaves no image and a save then refuses to
// write. It also ends a hold on saves.
int hs_env_load() {
    EnvStore& env = env_store();
    env.image.reset();
    env.current_copy = 0;
    env.flag_rule = 0;
    env.known_good[0] = env.known_good[1] = false;
    env.state = {};
    env.saves_held = false;

    ByteBuffer a;
    ByteBuffer b;
    EnvState st{};
    const int rc = read_both(a, b, st);
    env.flag_rule = st.flag_rule;
    if (rc != 0) {
        env.state = st;
        env.state.current_copy = 0;
        env.state.default_env = false;
        return -1;
    }
    if (st.default_env) {
        fprintf(stderr, "Warning: Bad CRC, using default environment\n");
        // Only the first bytes change; the rest of copy 1 stays as read, and the CRC
        // word is left for the next set to compute.
        std::memcpy(env_data(a.get()), kEnvDefault, sizeof kEnvDefault);
        // default_env stays true and neither copy is known good, so the next save writes copy 2
        // first and then copy 1, even if copy 2 failed.
        st.current_copy = 1;
    }
    env.image = std::move(st.current_copy == 1 ? a : b);
    env.current_copy = st.current_copy;
    // Taken from each CRC, not from the choice: the copy not loaded can be good too, and a save
    // asks this before it erases the current one.
    env.known_good[0] = st.copy[0].crc_good;
    env.known_good[1] = st.copy[1].crc_good;
    env.state = st;
    return 0;
}

void env::hold_saves() {
    env_store().saves_held = true;
}

// Pointers from hs_getenv end with the image. The flag rule and the per-copy findings of the last
// load remain for state().
int hs_env_free() {
    EnvStore& env = env_store();
    env.image.reset();
    env.current_copy = 0;
    env.known_good[0] = env.known_good[1] = false;
    env.state.current_copy = 0;
    return 0;
}

// Returns a snapshot by value. A save that makes the other copy current changes the store's
// current_copy, not the one in here.
EnvState env::state() {
    return env_store().state;
}
