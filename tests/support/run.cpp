#include "support/run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace testing_support {

namespace {

// Never destroyed: the atexit handler below runs after static destructors would have.
std::vector<std::string>& temp_dirs() {
    static auto* dirs = new std::vector<std::string>;
    return *dirs;
}

void remove_temp_dirs() {
    for (const auto& d : temp_dirs()) {
        std::error_code ec;
        std::filesystem::remove_all(d, ec);
    }
}

}  // namespace

std::string make_temp_dir() {
    static bool registered = false;
    if (!registered) {
        registered = true;
        std::atexit(remove_temp_dirs);
    }
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base != nullptr ? base : "/tmp") + "/update-test-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    temp_dirs().emplace_back(buf.data());
    return buf.data();
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

bool file_exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

namespace {

// Which standard stream of a run is a terminal.
enum class Terminal { kNone, kStderr, kStdout };

// Runs argv as run() describes; with a terminal, that stream is the slave of a fresh
// pseudo-terminal in raw mode (no "\r\n" for "\n"), whose bytes become r.err or r.out.
RunResult spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                const std::string& cwd, Terminal terminal_on,
                const std::string& stdin_path = "/dev/null") {
    const bool terminal_stderr = terminal_on == Terminal::kStderr;
    const bool terminal_stdout = terminal_on == Terminal::kStdout;
    std::string dir = make_temp_dir();
    std::string out_path = dir + "/out";
    std::string err_path = dir + "/err";

    std::map<std::string, std::string> merged;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq != std::string::npos) {
            merged[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
    }
    for (const auto& [k, v] : env) {
        merged[k] = v;
    }
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : merged) {
        env_strings.push_back(k + "=" + v);
    }
    std::vector<char*> envp;
    for (auto& s : env_strings) {
        envp.push_back(s.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& a : args) {
        argp.push_back(a.data());
    }
    argp.push_back(nullptr);

    int master = -1;
    int slave = -1;
    if (terminal_on != Terminal::kNone) {
        termios raw{};
        cfmakeraw(&raw);
        if (openpty(&master, &slave, nullptr, &raw, nullptr) != 0) {
            throw std::runtime_error("openpty failed");
        }
    }
    pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        int in = ::open(stdin_path.c_str(), O_RDONLY);
        int out =
            terminal_stdout ? slave : ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err =
            terminal_stderr ? slave : ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (terminal_on != Terminal::kNone) {
            ::close(master);
        }
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) {
            _exit(126);
        }
        execve(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    std::string terminal;
    if (terminal_on != Terminal::kNone) {
        // Read while the child runs, so that it never waits on a full terminal; the read
        // fails with EIO once the child has closed the slave.
        ::close(slave);
        char buf[4096];
        for (ssize_t got;
             (got = ::read(master, buf, sizeof buf)) > 0 || (got < 0 && errno == EINTR);) {
            if (got > 0) {
                terminal.append(buf, size_t(got));
            }
        }
        ::close(master);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    RunResult r;
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    r.out = terminal_stdout ? terminal : read_file(out_path);
    r.err = terminal_stderr ? terminal : read_file(err_path);
    return r;
}

}  // namespace

RunResult run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
              const std::string& cwd) {
    return spawn(argv, env, cwd, Terminal::kNone);
}

RunResult run_with_terminal(const std::vector<std::string>& argv,
                            const std::map<std::string, std::string>& env,
                            const std::string& stdin_path) {
    return spawn(argv, env, "", Terminal::kStderr, stdin_path);
}

RunResult run_with_terminal_stdout(const std::vector<std::string>& argv,
                                   const std::map<std::string, std::string>& env) {
    return spawn(argv, env, "", Terminal::kStdout);
}

RunResult run_main(int (*main_function)(int, char**), const std::string& name,
                   std::vector<std::string> args) {
    args.insert(args.begin(), name);
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    RunResult r;
    r.status = main_function(int(args.size()), argv.data());
    std::fflush(stdout);
    r.out = testing::internal::GetCapturedStdout();
    r.err = testing::internal::GetCapturedStderr();
    return r;
}

RunResult update_sim(const std::string& root, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env, const std::string& cwd) {
    std::vector<std::string> argv = {update_sim_exe()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::map<std::string, std::string> all = env;
    all["UPDATE_SIM_ROOT"] = root;
    return run(argv, all, cwd);
}

std::string update_sim_help(const std::string& root) {
    return "update-sim runs this tool against a simulated camera: a folder that holds the\n"
           "camera's flash, kernel files and devices, made by camera-sim init DIR.\n"
           "UPDATE_SIM_ROOT names it (default: ./camera, camera in the current directory);\n"
           "absolute paths, the image's included, are taken inside it. The folder now: " +
           root + "\n";
}

RunResult update_sim_stdin(const std::string& root, const std::vector<std::string>& args,
                           const std::string& stdin_path,
                           const std::map<std::string, std::string>& env) {
    std::vector<std::string> argv = {update_sim_exe()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::map<std::string, std::string> all = env;
    all["UPDATE_SIM_ROOT"] = root;
    return spawn(argv, all, "", Terminal::kNone, stdin_path);
}

std::string update_sim_exe() {
    return UPDATE_SIM_EXE;
}
std::string camera_sim_exe() {
    return CAMERA_SIM_EXE;
}
std::string upfw_pack_exe() {
    return UPFW_PACK_EXE;
}

}  // namespace testing_support
