// The simulator's process-wide state and the helpers its files share.
//
// One process simulates one camera at a time: everything below belongs to the root set
// by sim::set_root and is reset with it.
#pragma once

#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "sim/sim.h"

namespace sim::detail {

// Keeps errno as it was across the simulator's own bookkeeping.
class ErrnoGuard {
  public:
    ErrnoGuard() : saved_(errno) {}
    ~ErrnoGuard() { errno = saved_; }
    ErrnoGuard(const ErrnoGuard&) = delete;
    ErrnoGuard& operator=(const ErrnoGuard&) = delete;

  private:
    int saved_;
};

// Sets errno and returns -1, the failure shape of every call of the seam.
inline int fail(int err) {
    errno = err;
    return -1;
}

struct MtdDevice;

enum class Kind { plain, mtd, eeprom, mem };

// What the simulator knows about a descriptor it handed out.
struct OpenFile {
    Kind kind = Kind::plain;
    std::string dev;  // the path as the tool sees it, normalised ("/dev/mtd1")
    int accmode = 0;  // O_RDONLY, O_WRONLY or O_RDWR as the tool asked
    std::shared_ptr<MtdDevice> mtd;
    bool enospc_watched = false;  // a plain file named in camera.conf's enospc
};

struct State {
    std::string root;
    std::map<int, OpenFile> files;
    // Requests made per device and per request name ("/dev/mtd1" -> "read" -> 3).
    std::map<std::string, std::map<std::string, uint64_t>> requests;
    std::map<std::string, DeviceStats> stats;
    // Blocks marked bad (MEMSETBADBLOCK) in this process, per device: every descriptor of
    // the device answers them bad, as the driver's one table does.
    std::map<std::string, std::set<uint64_t>> marked;
    std::map<std::string, uint64_t> plain_writes;  // write calls per watched plain file
    std::map<std::string, uint64_t> opens;         // open calls per path, device view
    uint64_t clock_us = 0;
    uint64_t changes = 0;
    uint64_t cut_at = 0;  // the change that kills the process; 0: none armed
    // The erase block an earlier power cut tore (ROOT/sim/powercut), until it is erased.
    std::string torn_dev;  // empty: none recorded
    uint64_t torn_block = 0;
    uint64_t pause_at = 0;     // the change before which the process pauses; 0: none
    bool tamper_read = false;  // camera.conf looked at for tamper= (at the first change)
    bool tamper_any = false;
    uint64_t popens = 0;
    std::map<const void*, int> streams;  // popen'ed stream -> wait status of its command
};

State& state();

// Drops every descriptor and counter (used by set_root).
void reset_state(const std::string& root);

// Paths (paths.cpp). The host path of a tool path; follow_last = false leaves a final
// symbolic link unresolved (O_NOFOLLOW, lstat, unlink). 0 or an errno value.
int resolve_path(const std::string& path, bool follow_last, std::string& host);
// "/dev//mtd1/" -> "/dev/mtd1": the device view of a path, for names and look-ups.
std::string normalise(const std::string& path);

// Events journal (clock.cpp): appends one line to ROOT/sim/events.
void journal(const std::string& line);
// Writes a whole file below ROOT/sim (creating the folder); errno is kept.
void write_sim_file(const std::string& name, const std::string& text);

// Power cut (powercut.cpp). Counts one flash change; true when this change is the one
// during which the power fails: the caller leaves it torn, records it with record_torn
// and calls die().
bool flash_change();
// Hooks (hooks.cpp): the pause and camera.conf's tamper= entries, before change n.
void before_flash_change(uint64_t n);
[[noreturn]] void die(int host_fd);

// The record of the torn change, ROOT/sim/powercut, one `key=value` a line:
//   dev=/dev/mtd4  change=erase|program  offset=BYTES  length=BYTES  block=ERASE_BLOCK
// It stays until that erase block is next erased whole (torn_block_erased), so a look
// at the flash after the cut can point at the block.
void record_torn(const MtdDevice& d, const char* change, uint64_t offset, uint64_t length);
void torn_block_erased(const MtdDevice& d, uint64_t block);
// Reads ROOT/sim/powercut into the state (set_root).
void load_torn_record();

}  // namespace sim::detail
