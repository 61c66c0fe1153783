// Small system chores of the update run: freeing the page cache, creating directories.
#include <sys/stat.h>

#include <cstdio>

#include "common/text.h"
#include "platform/sys.h"
#include "update/update.h"

int drop_page_cache() {
    if (sys::system("echo 3 > /proc/sys/vm/drop_caches") != 0) {
        fputs("clean memory failed!\n", stderr);
        return -1;
    }
    sys::system("sync");
    return 0;
}

int is_directory(const char* path) {
    if (path == nullptr) {
        return 0;
    }
    struct stat st;
    if (sys::lstat(path, &st) != 0) {
        return 0;
    }
    return S_ISDIR(st.st_mode) ? 1 : 0;
}

namespace {

int ensure_directory(const char* path) {
    if (is_directory(path)) {
        return 0;
    }
    return sys::mkdir(path, 0775) == 0 ? 0 : -1;
}

}  // namespace

int make_directory_path(const char* path) {
    if (path == nullptr) {
        return -1;
    }
    char copy[256] = {};
    // A longer path is refused: creating a cut one would make a directory nobody asked for.
    if (!text_copy(copy, path)) {
        return -1;
    }
    for (char* p = copy + 1; *p != '\0'; ++p) {
        if (*p == '/') {
            *p = '\0';
            if (ensure_directory(copy) != 0) {
                return -1;
            }
            *p = '/';
        }
    }
    return ensure_directory(copy);
}
