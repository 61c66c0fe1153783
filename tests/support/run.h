// Running the built executables and handling files in tests.
#pragma once

#include <unistd.h>

#include <map>
#include <string>
#include <vector>

// Why a test that starts the built tools is skipped where they cannot be started.
#define NO_SPAWN_REASON                                                                  \
    "this build cannot start the built tools (the ARM build runs its tests under qemu; " \
    "the workstation builds run this one)"

// Skips the calling test where the built tools cannot be started (the ARM build, whose
// executables run only through qemu).
#define SKIP_UNLESS_SPAWN()                  \
    do {                                     \
        if (!TESTS_CAN_SPAWN)                \
            GTEST_SKIP() << NO_SPAWN_REASON; \
    } while (0)

// Skips the calling test when the program at path, which it runs, is not installed.
#define SKIP_UNLESS_INSTALLED(path, package)                           \
    do {                                                               \
        if (::access(path, X_OK) != 0)                                 \
            GTEST_SKIP() << path " is not installed (Debian: " package \
                                 "; scripts/test.sh installs it)";     \
    } while (0)

namespace testing_support {

// Ends the test process with SIGALRM when the scope is not left within seconds: a call
// that would block for ever fails its test instead of hanging the run.
class HangGuard {
  public:
    explicit HangGuard(unsigned seconds) { ::alarm(seconds); }
    ~HangGuard() { ::alarm(0); }
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;
};

struct RunResult {
    int status = -1;  // exit status, or 128 + signal number when killed
    std::string out;
    std::string err;
};

// Runs argv[0] (a path) with argv, extra environment variables added to ours, in cwd
// (empty: the current directory). Standard input is /dev/null.
RunResult run(const std::vector<std::string>& argv,
              const std::map<std::string, std::string>& env = {}, const std::string& cwd = "");

// Runs as run() does, with standard error a pseudo-terminal, as a person at a terminal
// sees it; err holds the bytes the terminal received (in raw mode: "\n" stays "\n").
// Standard input is the file at stdin_path.
RunResult run_with_terminal(const std::vector<std::string>& argv,
                            const std::map<std::string, std::string>& env = {},
                            const std::string& stdin_path = "/dev/null");
// The same with standard output the pseudo-terminal instead (out holds its bytes) and
// standard error a file.
RunResult run_with_terminal_stdout(const std::vector<std::string>& argv,
                                   const std::map<std::string, std::string>& env = {});

// Runs a tool's main function in this process, as `name args...`, with its standard
// output and standard error captured.
RunResult run_main(int (*main_function)(int, char**), const std::string& name,
                   std::vector<std::string> args);

// Runs the built update-sim with args on the simulated camera at root, with env added to
// the environment (UPDATE_SIM_ROOT is root's) and in cwd (empty: the current directory).
RunResult update_sim(const std::string& root, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env = {},
                     const std::string& cwd = "");

// What update-sim's help adds after the camera tool's, for the camera folder root.
std::string update_sim_help(const std::string& root);

// update_sim with standard input read from the file (or FIFO) at stdin_path.
RunResult update_sim_stdin(const std::string& root, const std::vector<std::string>& args,
                           const std::string& stdin_path,
                           const std::map<std::string, std::string>& env = {});

// Paths of the built tools.
std::string update_sim_exe();
std::string camera_sim_exe();
std::string upfw_pack_exe();

// A fresh, empty directory under the test temp folder; removed at process exit.
std::string make_temp_dir();

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);

}  // namespace testing_support
