// Hooks that act on the camera at a chosen point of a run: before the process's N-th flash
// change it may pause for another process (UPDATE_SIM_PAUSE=N), and camera.conf's
// `tamper=` may change a file behind the tool's back, as another user could.
//
//   tamper=N:write:PATH:OFFSET:HEX   overwrite bytes of PATH at OFFSET (hexadecimal bytes)
//   tamper=N:rename:FROM:TO          rename FROM over TO
//
// Paths are the tool's (rooted); entries are separated by commas. Each entry acts once,
// right before flash change N of this process, and is journalled as "tamper ...".
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sim/conf.h"
#include "sim/state.h"

namespace sim::detail {

namespace {

std::vector<std::string> fields(const std::string& entry) {
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t colon; (colon = entry.find(':', from)) != std::string::npos; from = colon + 1) {
        out.push_back(entry.substr(from, colon - from));
    }
    out.push_back(entry.substr(from));
    return out;
}

bool write_bytes(const std::string& path, uint64_t offset, const std::string& hex) {
    std::string host;
    if (resolve_path(path, true, host) != 0 || hex.size() % 2 != 0) {
        return false;
    }
    std::string bytes;
    for (size_t i = 0; i < hex.size(); i += 2) {
        bytes += char(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
    }
    int fd = ::open(host.c_str(), O_WRONLY);
    if (fd < 0) {
        return false;
    }
    bool ok = ::pwrite(fd, bytes.data(), bytes.size(), off_t(offset)) == ssize_t(bytes.size());
    ::close(fd);
    return ok;
}

bool rename_over(const std::string& from, const std::string& to) {
    std::string host_from, host_to;
    return resolve_path(from, false, host_from) == 0 && resolve_path(to, false, host_to) == 0 &&
           ::rename(host_from.c_str(), host_to.c_str()) == 0;
}

void tamper(uint64_t n) {
    for (const auto& entry : split_list(camera_conf()["tamper"])) {
        std::vector<std::string> f = fields(entry);
        if (f.size() < 2 || std::strtoull(f[0].c_str(), nullptr, 10) != n) {
            continue;
        }
        bool ok = false;
        if (f[1] == "write" && f.size() == 5) {
            ok = write_bytes(f[2], std::strtoull(f[3].c_str(), nullptr, 0), f[4]);
        } else if (f[1] == "rename" && f.size() == 4) {
            ok = rename_over(f[2], f[3]);
        }
        journal("tamper " + entry.substr(f[0].size() + 1) + (ok ? "" : " failed"));
    }
}

// Tells the waiting test which process stopped (ROOT/sim/paused holds its pid) and waits,
// in real time, until the file is removed; after two minutes it goes on regardless, so a
// test that failed to release it does not hang forever.
void pause_here() {
    const std::string marker = state().root + "/sim/paused";
    write_sim_file("paused", std::to_string(::getpid()) + "\n");
    for (int waited_ms = 0; waited_ms < 120000 && ::access(marker.c_str(), F_OK) == 0;
         waited_ms += 2) {
        ::usleep(2000);
    }
}

}  // namespace

void before_flash_change(uint64_t n) {
    ErrnoGuard keep;
    State& s = state();
    if (s.pause_at == n) {
        pause_here();
    }
    if (!s.tamper_read) {
        s.tamper_read = true;
        s.tamper_any = !camera_conf()["tamper"].empty();
    }
    if (s.tamper_any) {
        tamper(n);
    }
}

}  // namespace sim::detail

namespace sim {

void arm_pause(uint64_t n) {
    detail::State& s = detail::state();
    s.pause_at = n == 0 ? 0 : s.changes + n;
}

}  // namespace sim
