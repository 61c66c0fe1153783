// The tool's fixed shell commands, carried out by the simulator inside the root.
//
// No real shell is started: each known command text is recognised and done here, and
// every other text fails as the shell would fail on an unknown program.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/sys.h"
#include "sim/conf.h"
#include "sim/mtd.h"
#include "sim/state.h"

namespace sim::detail {

namespace {

// Where a command's standard output goes: the process's own, or a popen stream.
struct Output {
    FILE* stream = nullptr;

    void put(const char* data, size_t n) const {
        if (stream != nullptr) {
            std::fwrite(data, 1, n, stream);
            return;
        }
        while (n > 0) {
            ssize_t w = ::write(STDOUT_FILENO, data, n);
            if (w < 0) {
                return;
            }
            data += w;
            n -= size_t(w);
        }
    }
    void put(const std::string& s) const { put(s.data(), s.size()); }
};

void error_line(const std::string& text) {
    std::string line = text + "\n";
    if (::write(STDERR_FILENO, line.data(), line.size()) < 0) {
        return;  // nowhere left to tell
    }
}

int exited(int code) {
    return code << 8;
}

std::string trim_end(const char* text) {
    std::string s = text;
    size_t end = s.find_last_not_of(" \t\r\n");
    return end == std::string::npos ? "" : s.substr(0, end + 1);
}

std::vector<std::string> words(const std::string& s) {
    std::vector<std::string> out;
    size_t i = 0;
    while (true) {
        i = s.find_first_not_of(" \t", i);
        if (i == std::string::npos) {
            return out;
        }
        size_t j = s.find_first_of(" \t", i);
        if (j == std::string::npos) {
            j = s.size();
        }
        out.push_back(s.substr(i, j - i));
        i = j;
    }
}

bool read_whole(const std::string& path, std::string& content, int& err) {
    std::string host;
    err = resolve_path(path, true, host);
    if (err != 0) {
        return false;
    }
    int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        err = errno;
        return false;
    }
    char buf[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) {
        content.append(buf, size_t(n));
    }
    err = n < 0 ? errno : 0;
    ::close(fd);
    return n == 0;
}

int cmd_rm(const std::string& path) {
    std::string host;
    int err = resolve_path(path, false, host);
    if (err == 0 && ::unlink(host.c_str()) != 0) {
        err = errno;
    }
    if (err == 0 || err == ENOENT) {
        return exited(0);
    }
    if (err == EISDIR || err == EPERM) {
        err = EISDIR;  // unlink of a folder: EPERM on some systems, EISDIR on Linux
    }
    error_line("rm: cannot remove '" + path + "': " + std::strerror(err));
    return exited(1);
}

int cmd_chmod(const std::string& mode_text, const std::string& path) {
    char* end = nullptr;
    unsigned long mode = std::strtoul(mode_text.c_str(), &end, 8);
    if (mode_text.empty() || *end != '\0' || mode > 07777) {
        error_line("chmod: invalid mode: '" + mode_text + "'");
        return exited(1);
    }
    std::string host;
    int err = resolve_path(path, true, host);
    if (err == 0 && ::chmod(host.c_str(), mode_t(mode)) != 0) {
        err = errno;
    }
    if (err == 0) {
        return exited(0);
    }
    error_line((err == ENOENT ? "chmod: cannot access '" : "chmod: changing permissions of '") +
               path + "': " + std::strerror(err));
    return exited(1);
}

int cmd_cat(const std::string& path, const Output& out) {
    std::string content;
    int err = 0;
    bool ok = read_whole(path, content, err);
    out.put(content);
    if (!ok) {
        error_line("cat: " + path + ": " + std::strerror(err));
        return exited(1);
    }
    return exited(0);
}

int cmd_cat_grep(const std::string& path, const std::string& word, const Output& out) {
    std::string content;
    int err = 0;
    if (!read_whole(path, content, err)) {
        error_line("cat: " + path + ": " + std::strerror(err));
    }
    bool found = false;
    size_t i = 0;
    while (i < content.size()) {
        size_t j = content.find('\n', i);
        std::string line = content.substr(i, j == std::string::npos ? std::string::npos : j - i);
        if (line.find(word) != std::string::npos) {
            out.put(line + "\n");
            found = true;
        }
        if (j == std::string::npos) {
            break;
        }
        i = j + 1;
    }
    return exited(found ? 0 : 1);
}

// flash_erase DEV 0 0: every good block of the device, the bad ones skipped.
int cmd_flash_erase(const std::string& path) {
    std::string host;
    if (resolve_path(path, true, host) != 0 || !is_mtd_path(host)) {
        return exited(1);
    }
    MtdDevice d;
    if (load_mtd(normalise(path), host, d) != 0) {
        return exited(1);
    }
    for (const auto& e : d.fail) {
        if (e.name == "erase" && e.from == 1) {
            return exited(1);
        }
    }
    int fd = ::open(host.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return exited(1);
    }
    state().stats[d.dev];
    uint64_t worn = UINT64_MAX;
    int err = mtd_erase(d, fd, 0, d.size, true, &worn);
    ::close(fd);
    if (worn != UINT64_MAX) {
        // The camera's erase program stops at a block that does not erase, and says so.
        char line[160];
        std::snprintf(line, sizeof line, "flash_erase: %s: erase at 0x%llx: %s", path.c_str(),
                      (unsigned long long)worn, std::strerror(err));
        error_line(line);
    }
    return exited(err == 0 ? 0 : 1);
}

bool command_fails(const std::string& name) {
    for (const auto& item : split_list(camera_conf()["fail_commands"])) {
        if (item == name) {
            return true;
        }
    }
    return false;
}

int run_command(const char* command, const Output& out) {
    ErrnoGuard keep;
    const std::string text = trim_end(command);
    journal(text);
    const std::vector<std::string> w = words(text);
    const size_t n = w.size();
    std::string name;
    if (n == 1 && (w[0] == "sync" || w[0] == "reboot")) {
        name = w[0];
    } else if (n == 4 && w[0] == "echo" && w[1] == "3" && w[2] == ">" &&
               w[3] == "/proc/sys/vm/drop_caches") {
        name = "drop_caches";
    } else if (n == 3 && w[0] == "rm" && w[1] == "-f") {
        name = "rm";
    } else if (n == 3 && w[0] == "chmod") {
        name = "chmod";
    } else if ((n == 2 || (n == 5 && w[2] == "|" && w[3] == "grep")) && w[0] == "cat") {
        name = "cat";
    } else if (n == 4 && w[0] == "/usr/sbin/flash_erase" && w[2] == "0" && w[3] == "0") {
        name = "flash_erase";
    } else {
        error_line("sh: " + text + ": not found");
        return exited(127);
    }
    if (command_fails(name)) {
        return exited(1);
    }
    if (name == "rm") {
        return cmd_rm(w[2]);
    }
    if (name == "chmod") {
        return cmd_chmod(w[1], w[2]);
    }
    if (name == "cat") {
        return n == 2 ? cmd_cat(w[1], out) : cmd_cat_grep(w[1], w[4], out);
    }
    if (name == "flash_erase") {
        return cmd_flash_erase(w[1]);
    }
    return exited(0);  // sync, reboot (the process goes on), drop_caches
}

bool popen_fails() {
    ErrnoGuard keep;
    uint64_t n = ++state().popens;
    return applies(parse_counted(camera_conf()["popen"]), "fail", n);
}

}  // namespace

}  // namespace sim::detail

namespace sys {

using namespace sim::detail;

int system(const char* command) {
    std::fflush(nullptr);
    if (command == nullptr) {
        return 1;  // a shell is there
    }
    return run_command(command, Output{});
}

FILE* popen(const char* command, const char* mode) {
    std::fflush(nullptr);
    if (command == nullptr || mode == nullptr || mode[0] != 'r') {
        errno = EINVAL;
        return nullptr;
    }
    if (popen_fails()) {
        errno = EAGAIN;
        return nullptr;
    }
    const int before = errno;
    FILE* stream = std::tmpfile();
    if (stream == nullptr) {
        return nullptr;
    }
    errno = before;  // tmpfile may leave the errno of a way it tried first
    int status = run_command(command, Output{stream});
    ErrnoGuard keep;
    std::fflush(stream);
    std::rewind(stream);
    state().streams[stream] = status;
    return stream;
}

int pclose(FILE* stream) {
    auto& streams = state().streams;
    auto it = streams.find(stream);
    if (it == streams.end()) {
        errno = ECHILD;
        return -1;
    }
    int status = it->second;
    streams.erase(it);
    ErrnoGuard keep;
    std::fclose(stream);
    return status;
}

}  // namespace sys
