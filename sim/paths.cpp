// Path rooting: every absolute path of the tool lives inside the camera root.
//
// Symbolic links are resolved here, one component at a time, so that a link can never
// lead out of the root: an absolute target starts again at the root and ".." stops there.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "sim/state.h"

namespace sim::detail {

namespace {

constexpr int kMaxLinks = 40;  // as the kernel's MAXSYMLINKS

std::vector<std::string> split(const std::string& path) {
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) {
            j = path.size();
        }
        if (j > i) {
            parts.push_back(path.substr(i, j - i));
        }
        i = j + 1;
    }
    return parts;
}

std::string join(const std::string& base, const std::vector<std::string>& parts) {
    std::string out = base;
    for (const auto& p : parts) {
        out += '/';
        out += p;
    }
    return out;
}

}  // namespace

std::string normalise(const std::string& path) {
    if (path.empty() || path[0] != '/') {
        return path;
    }
    std::vector<std::string> done;
    for (const auto& c : split(path)) {
        if (c == ".") {
            continue;
        }
        if (c == "..") {
            if (!done.empty()) {
                done.pop_back();
            }
            continue;
        }
        done.push_back(c);
    }
    return done.empty() ? "/" : join("", done);
}

int resolve_path(const std::string& path, bool follow_last, std::string& host) {
    ErrnoGuard keep;
    if (path.empty()) {
        return ENOENT;
    }
    if (path[0] != '/') {
        host = path;
        return 0;
    }
    const std::string& root = state().root;
    if (root.empty()) {
        // No camera selected: refuse rather than touch the host's own files.
        return ENOENT;
    }
    bool trailing_slash = path.back() == '/';
    if (trailing_slash) {
        follow_last = true;  // "link/" names the directory the link points to
    }
    std::vector<std::string> todo = split(path);
    std::vector<std::string> done;
    std::reverse(todo.begin(), todo.end());
    int links = 0;
    int missing = 0;  // past a component that does not exist: its lstat errno, no more links
    while (!todo.empty()) {
        std::string c = todo.back();
        todo.pop_back();
        if (c == ".") {
            continue;
        }
        if (c == "..") {
            if (missing != 0) {
                // Linux fails the walk at the missing folder; undoing it lexically would
                // let the host follow what comes after it, links to host paths included.
                return missing;
            }
            if (!done.empty()) {
                done.pop_back();
            }
            continue;
        }
        done.push_back(c);
        if (missing != 0 || (todo.empty() && !follow_last)) {
            continue;
        }
        std::string here = join(root, done);
        struct stat st;
        if (::lstat(here.c_str(), &st) != 0) {
            missing = errno;
            continue;
        }
        if (!S_ISLNK(st.st_mode)) {
            continue;
        }
        if (++links > kMaxLinks) {
            return ELOOP;
        }
        char target[PATH_MAX];
        ssize_t n = ::readlink(here.c_str(), target, sizeof target - 1);
        if (n < 0) {
            return errno;
        }
        target[n] = '\0';
        done.pop_back();
        if (target[0] == '/') {
            done.clear();
        }
        std::vector<std::string> more = split(target);
        for (auto it = more.rbegin(); it != more.rend(); ++it) {
            todo.push_back(*it);
        }
    }
    host = join(root, done);
    if (trailing_slash && !done.empty()) {
        host += '/';
    }
    return 0;
}

}  // namespace sim::detail

namespace sim {

std::string resolve(const std::string& path) {
    std::string host;
    if (detail::resolve_path(path, true, host) != 0) {
        // Unresolvable (a loop, no root): the lexical place inside the root.
        return detail::state().root + detail::normalise(path);
    }
    return host;
}

}  // namespace sim
