// Creating a file that root writes in a folder other users may write to.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/sys.h"

// Creates path anew, open for reading and writing: whatever stands at the path (a planted
// link, a file someone else owns and may hold open) is removed first, and the new file is
// created exclusively and never through a link, so that nothing but the new file is
// written. The folder it goes into must be a real directory, not a link to one elsewhere.
// The descriptor, or -1 with errno set (ENOTDIR for a folder that is no real directory,
// EEXIST when the path could not be removed).
inline int create_fresh_file(const char* path, mode_t mode) {
    const char* slash = strrchr(path, '/');
    if (slash != nullptr && slash != path) {
        char folder[256];
        const size_t n = size_t(slash - path);
        if (n >= sizeof folder) {
            errno = ENAMETOOLONG;
            return -1;
        }
        memcpy(folder, path, n);
        folder[n] = '\0';
        struct stat st;
        if (sys::lstat(folder, &st) != 0) {
            return -1;
        }
        if (!S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            return -1;
        }
    }
    const int saved = errno;
    if (sys::unlink(path) != 0) {
        errno = saved;  // nothing there, or not removable: the exclusive open reports it
    }
    return sys::open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
}
