// Flash changes and the simulated power cut.
//
// Every erase block erased, NAND page programmed and 4 KiB NOR piece written is one change.
// An armed cut kills the process during its change, after the torn half has reached the
// backing file, so a test sees exactly what a real power failure would leave behind.
#include <signal.h>
#include <unistd.h>

#include "sim/state.h"

namespace sim::detail {

bool flash_change() {
    State& s = state();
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
