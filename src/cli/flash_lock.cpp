#include "cli/flash_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/result_codes.h"
#include "env/env.h"
#include "platform/sys.h"

namespace {

constexpr unsigned kPollUs = 100'000;

}  // namespace

int take_flash_lock() {
    static int held = -1;  // never closed: closing it would release the lock
    if (held >= 0) {
        return 0;
    }
    const char* node = kEnvDeviceNodes[0];
    // Not inherited by the commands the tool runs: a reboot's shell must not keep it.
    int fd = sys::open(node, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Nothing to lock: the environment's load fails on the same device and says why,
        // and a command without an environment writes no flash. "Busy, try later" would
        // send the caller after the wrong cause.
        return 0;
    }
    for (unsigned waited = 0;; waited += kPollUs) {
        if (sys::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            held = fd;
            return 0;
        }
        if (errno != EWOULDBLOCK || waited >= kFlashLockWaitUs) {
            break;
        }
        sys::usleep(kPollUs);
    }
    if (errno == EWOULDBLOCK) {
        fprintf(stderr,
                "Error: another command is changing the flash (it holds %s); gave up after "
                "%u s, try again later\n",
                node, kFlashLockWaitUs / 1'000'000);
    } else {
        fprintf(stderr, "Error: cannot lock %s: %s\n", node, strerror(errno));
    }
    sys::close(fd);
    return codes::kFlashLockBusy;
}
