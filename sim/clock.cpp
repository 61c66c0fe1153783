// The virtual clock, the events journal and the statistics files.
//
// Sleeps never wait: they advance the clock, so tests of the tool's long waits run at
// once and can still check how long the tool would have waited.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "platform/sys.h"
#include "sim/state.h"

namespace sim::detail {

namespace {

bool write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            return false;
        }
        done += size_t(n);
    }
    return true;
}

int open_sim_file(const std::string& name, int flags) {
    std::string dir = state().root + "/sim";
    ::mkdir(dir.c_str(), 0755);
    return ::open((dir + "/" + name).c_str(), flags | O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
}

}  // namespace

void journal(const std::string& line) {
    ErrnoGuard keep;
    if (state().root.empty()) {
        return;
    }
    int fd = open_sim_file("events", O_APPEND);
    if (fd >= 0) {
        write_all(fd, line + "\n");
        ::close(fd);
    }
}

void write_sim_file(const std::string& name, const std::string& text) {
    ErrnoGuard keep;
    if (state().root.empty()) {
        return;
    }
    int fd = open_sim_file(name, O_TRUNC);
    if (fd >= 0) {
        write_all(fd, text);
        ::close(fd);
    }
}

}  // namespace sim::detail

namespace sim {

uint64_t clock_us() {
    return detail::state().clock_us;
}

std::map<std::string, DeviceStats> stats() {
    return detail::state().stats;
}

uint64_t opens(const std::string& path) {
    const auto& opens = detail::state().opens;
    auto it = opens.find(detail::normalise(path));
    return it == opens.end() ? 0 : it->second;
}

void write_exit_files() {
    const detail::State& s = detail::state();
    detail::write_sim_file("clock", std::to_string(s.clock_us) + "\n");
    std::string text;
    for (const auto& [dev, st] : s.stats) {
        char line[512];
        std::snprintf(line, sizeof line,
                      "%s read=%" PRIu64 " written=%" PRIu64 " erased=%" PRIu64 "\n", dev.c_str(),
                      st.read, st.written, st.erased);
        text += line;
    }
    detail::write_sim_file("stats", text);
}

}  // namespace sim

namespace sys {

unsigned sleep(unsigned seconds) {
    sim::detail::state().clock_us += uint64_t(seconds) * 1000000;
    sim::detail::journal("sleep " + std::to_string(seconds));
    return 0;
}

int usleep(useconds_t usec) {
    sim::detail::state().clock_us += usec;
    return 0;
}

// Nothing is cached between the tool and the backing files: every write is already there.
void sync() {}

// The terminal and the clock of the person watching are the host's: a progress line is
// shown when the simulator's standard error is a terminal, at the rate the host achieves.
int isatty(int fd) {
    return ::isatty(fd);
}

uint64_t monotonic_us() {
    using std::chrono::microseconds;
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return uint64_t(std::chrono::duration_cast<microseconds>(since).count());
}

}  // namespace sys
