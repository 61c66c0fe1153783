// Opening a file that the tool reads by a fixed path.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/sys.h"
#include "platform/unique_fd.h"

// What open_regular_file returns for a path that holds something other than a regular file.
constexpr int kNotRegularFile = -2;

// Opens path read-only without waiting: anyone may create a FIFO where the camera has no
// file, and a blocking open of it waits for a writer for ever. extra_flags are added to
// O_RDONLY | O_NONBLOCK (O_NOFOLLOW, for one). The descriptor when fstat finds a regular
// file, its status in *st; kNotRegularFile when the path names anything else (the
// descriptor closed again, *st saying what it is); -1 with errno set when the open or the
// fstat fails.
inline int open_regular_file(const char* path, int extra_flags, struct stat* st) {
    UniqueFd fd(sys::open(path, O_RDONLY | O_NONBLOCK | extra_flags));
    if (!fd.ok() || sys::fstat(fd.get(), st) != 0) {
        return -1;
    }
    return S_ISREG(st->st_mode) ? fd.release() : kNotRegularFile;
}
