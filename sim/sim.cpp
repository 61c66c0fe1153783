// The simulator's entry points: choosing the camera, child runs, executable start-up.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "sim/state.h"

namespace sim::detail {

// Keeps one State per process, built on first use, that the rest of the simulator reaches by
// reference. Choosing a root replaces that state whole, so anything armed or counted belongs to
// the current root only. Executables take root, power cut and pause from the environment, in that
// order, because selecting the root would wipe a cut armed earlier. Child runs inherit a copy of
// the state through fork, so their counters never come back to the parent.
State& state() {
    static State s;
    return s;
}

void reset_state(const std::string& root) {
    State& s = state();
    for (const auto& [fd, f] : s.files) {
        ::close(fd);
    }
    for (const auto& [stream, status] : s.streams) {
        std::fclose(static_cast<FILE*>(const_cast<void*>(stream)));
    }
    s = State{};
    // Must precede load_torn_record, which builds its path from the root; a tear recorded by an
    // earlier process is thus picked up again.
    s.root = root;
    load_torn_record();
}

namespace {

// exit() called by the code of a child run: finish as run_in_child does, and leave
// before the handlers the parent registered (a test framework's, temp-folder removal)
// can act in the child.
void child_exit(int status, void* /*unused*/) {
    write_exit_files();
    std::fflush(nullptr);
    ::_exit(status);
}

void exit_files_at_exit() {
    write_exit_files();
}

}  // namespace

}  // namespace sim::detail

namespace sim {

void set_root(const std::string& root) {
    std::string r = root;
    if (!r.empty() && r[0] != '/') {
        std::error_code ec;
        r = std::filesystem::absolute(r, ec).string();
    }
    // Other code appends "/sim/..." to the root, so "/tmp/cam//" becomes "/tmp/cam"; a lone "/"
    // stays.
    while (r.size() > 1 && r.back() == '/') {
        r.pop_back();
    }
    detail::reset_state(r);
}

const std::string& root() {
    return detail::state().root;
}

int run_in_child(const std::function<int()>& fn) {
    // Output still buffered here would be copied by fork and written twice.
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        ::on_exit(detail::child_exit, nullptr);
        int result = fn();
        write_exit_files();
        std::fflush(nullptr);
        ::_exit(result);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    // The raw wait status, not the exit code: a result of 3 arrives as 768, death by SIGKILL as 9.
    return status;
}

std::string root_from_environment() {
    const char* dir = std::getenv("UPDATE_SIM_ROOT");
    return dir != nullptr && dir[0] != '\0' ? dir : "camera";
}

bool holds_camera(const std::string& dir) {
    struct stat st;
    return ::stat((dir + "/dev/mtd0").c_str(), &st) == 0 ||
           ::stat((dir + "/proc/mtd").c_str(), &st) == 0;
}

bool init_from_environment() {
    const std::string root = root_from_environment();
    struct stat st;
    if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return false;
    }
    set_root(root);
    const char* cut = std::getenv("UPDATE_SIM_POWERCUT");
    if (cut != nullptr) {
        // Text without a leading number parses as 0, which disarms.
        arm_powercut(std::strtoull(cut, nullptr, 10));
    }
    const char* pause = std::getenv("UPDATE_SIM_PAUSE");
    if (pause != nullptr) {
        arm_pause(std::strtoull(pause, nullptr, 10));
    }
    std::atexit(detail::exit_files_at_exit);
    return true;
}

}  // namespace sim
