// Flash changes and the simulated power cut.
//
// Every erase block erased, NAND page programmed and 4 KiB NOR piece written is one change.
// An armed cut kills the process during its change, after the torn half has reached the
// backing file, so a test sees exactly what a real power failure would leave behind.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "sim/conf.h"
#include "sim/mtd.h"
#include "sim/state.h"

namespace sim::detail {

bool flash_change() {
    State& s = state();
    before_flash_change(s.changes + 1);
    ++s.changes;
    return s.cut_at != 0 && s.changes == s.cut_at;
}

void die(int host_fd) {
    ::fdatasync(host_fd);
    // Like a real cut, stdio buffers not yet written are lost.
    ::kill(::getpid(), SIGKILL);
    for (;;) {
        ::pause();
    }
}

void record_torn(const MtdDevice& d, const char* change, uint64_t offset, uint64_t length) {
    const uint64_t block = offset / d.erasesize;
    write_sim_file("powercut", "dev=" + d.dev + "\nchange=" + change + "\noffset=" +
                                   std::to_string(offset) + "\nlength=" + std::to_string(length) +
                                   "\nblock=" + std::to_string(block) + "\n");
    State& s = state();
    s.torn_dev = d.dev;
    s.torn_block = block;
}

void torn_block_erased(const MtdDevice& d, uint64_t block) {
    State& s = state();
    if (s.torn_dev.empty() || s.torn_dev != d.dev || s.torn_block != block) {
        return;
    }
    ErrnoGuard keep;
    ::unlink((s.root + "/sim/powercut").c_str());
    s.torn_dev.clear();
}

void load_torn_record() {
    State& s = state();
    Conf conf;
    if (s.root.empty() || !read_conf(s.root + "/sim/powercut", conf) || conf["dev"].empty()) {
        return;
    }
    s.torn_dev = conf["dev"];
    s.torn_block = std::strtoull(conf["block"].c_str(), nullptr, 10);
}

}  // namespace sim::detail

namespace sim {

uint64_t flash_changes() {
    return detail::state().changes;
}

void arm_powercut(uint64_t n) {
    detail::State& s = detail::state();
    s.cut_at = n == 0 ? 0 : s.changes + n;
}

}  // namespace sim
