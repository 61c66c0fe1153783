// The descriptor calls of the seam: plain files pass through to the rooted host path,
// device descriptors go to their models.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/sys.h"
#include "sim/conf.h"
#include "sim/devices.h"
#include "sim/mtd.h"
#include "sim/state.h"

namespace sim::detail {

namespace {

OpenFile* find(int fd) {
    auto& files = state().files;
    auto it = files.find(fd);
    return it == files.end() ? nullptr : &it->second;
}

int open_mtd(const std::string& dev, const std::string& host, int flags) {
    auto d = std::make_shared<MtdDevice>();
    int err = load_mtd(dev, host, *d);
    if (err != 0) {
        return fail(err);
    }
    state().stats[dev];  // a device opened is a device used, even if nothing moves
    int acc = flags & O_ACCMODE;
    if (request_fails(*d, "open")) {
        return fail(EIO);
    }
    if (acc != O_RDONLY && request_fails(*d, "open_rw")) {
        return fail(EIO);
    }
    // The model reads what it programs, so the backing file is opened for both.
    const int before = errno;
    int fd = ::open(host.c_str(), O_RDWR | (flags & O_CLOEXEC));
    if (fd < 0 && acc == O_RDONLY && (errno == EACCES || errno == EROFS)) {
        fd = ::open(host.c_str(), O_RDONLY | (flags & O_CLOEXEC));
        if (fd >= 0) {
            errno = before;  // the refused first try is ours, not the tool's
        }
    }
    if (fd < 0) {
        return -1;
    }
    OpenFile f;
    f.kind = Kind::mtd;
    f.dev = dev;
    f.accmode = acc;
    f.mtd = d;
    state().files[fd] = f;
    return fd;
}

bool enospc_watched(const std::string& dev) {
    ErrnoGuard keep;
    for (const auto& e : parse_counted(camera_conf()["enospc"])) {
        if (normalise(e.name) == dev) {
            return true;
        }
    }
    return false;
}

// Counts one write call to a watched plain file; true when camera.conf makes it fail.
bool plain_write_fails(const OpenFile& f) {
    ErrnoGuard keep;
    uint64_t n = ++state().plain_writes[f.dev];
    for (const auto& e : parse_counted(camera_conf()["enospc"])) {
        if (normalise(e.name) == f.dev && n >= e.from) {
            return true;
        }
    }
    return false;
}

// The camera's owners: the tool runs as root there, and so does everything that put a file
// in the root, so files of the user who runs the simulator are root's (uid and gid 0).
// camera.conf's `owner=PATH:UID,...` gives a file another owner: a file some other user
// created. The entry names the file itself (a link at PATH, not its target), matched by
// device and inode, so that stat, lstat and fstat of that file agree.
void camera_owner(struct stat* st) {
    ErrnoGuard keep;
    if (st->st_uid == ::geteuid()) {
        st->st_uid = 0;
    }
    if (st->st_gid == ::getegid()) {
        st->st_gid = 0;
    }
    for (const auto& item : split_list(camera_conf()["owner"])) {
        size_t colon = item.rfind(':');
        std::string host;
        struct stat named;
        if (colon == std::string::npos || resolve_path(item.substr(0, colon), false, host) != 0 ||
            ::lstat(host.c_str(), &named) != 0) {
            continue;
        }
        if (named.st_dev == st->st_dev && named.st_ino == st->st_ino) {
            st->st_uid = uid_t(std::strtoul(item.c_str() + colon + 1, nullptr, 10));
        }
    }
}

// Descriptor-less failure for a request that no model answers.
int not_a_device(int fd) {
    if (::fcntl(fd, F_GETFD) < 0) {
        return -1;  // EBADF from the host
    }
    return fail(ENOTTY);
}

}  // namespace

}  // namespace sim::detail

namespace sys {

using namespace sim::detail;

int open(const char* path, int flags, mode_t mode) {
    std::string dev = normalise(path);
    ++state().opens[dev];
    if (dev == "/dev/mem") {
        return open_mem(flags);
    }
    if (dev == "/dev/i2c-3") {
        return open_eeprom(flags);
    }
    std::string host;
    int err = resolve_path(path, (flags & O_NOFOLLOW) == 0, host);
    if (err != 0) {
        return fail(err);
    }
    if (is_mtd_path(host)) {
        return open_mtd(dev, host, flags);
    }
    int fd = ::open(host.c_str(), flags, mode);
    if (fd < 0) {
        return -1;
    }
    auto& files = state().files;
    files.erase(fd);
    if (enospc_watched(dev)) {
        OpenFile f;
        f.dev = dev;
        f.accmode = flags & O_ACCMODE;
        f.enospc_watched = true;
        files[fd] = f;
    }
    return fd;
}

int close(int fd) {
    OpenFile* f = find(fd);
    if (f == nullptr) {
        return ::close(fd);
    }
    bool fails = f->kind == Kind::mtd && request_fails(*f->mtd, "close");
    state().files.erase(fd);
    int r = ::close(fd);
    // As on Linux, a failed close has released the descriptor all the same.
    return fails ? fail(EIO) : r;
}

ssize_t read(int fd, void* buf, size_t count) {
    OpenFile* f = find(fd);
    if (f == nullptr || f->kind == Kind::plain || f->kind == Kind::mem) {
        return ::read(fd, buf, count);
    }
    if (f->kind == Kind::eeprom) {
        return eeprom_read(fd, buf, count);
    }
    off_t pos = ::lseek(fd, 0, SEEK_CUR);
    ssize_t n = mtd_read(*f, fd, buf, count, pos);
    if (n > 0) {
        ::lseek(fd, pos + n, SEEK_SET);
    }
    return n;
}

ssize_t write(int fd, const void* buf, size_t count) {
    OpenFile* f = find(fd);
    if (f == nullptr || f->kind == Kind::mem) {
        return ::write(fd, buf, count);
    }
    switch (f->kind) {
        case Kind::eeprom:
            return fail(EIO);
        case Kind::plain:
            if (f->enospc_watched && plain_write_fails(*f)) {
                return fail(ENOSPC);
            }
            return ::write(fd, buf, count);
        default:
            break;
    }
    off_t pos = ::lseek(fd, 0, SEEK_CUR);
    ssize_t n = mtd_write(*f, fd, buf, count, pos);
    if (n > 0) {
        ::lseek(fd, pos + n, SEEK_SET);
    }
    return n;
}

ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
    OpenFile* f = find(fd);
    if (f != nullptr && f->kind == Kind::mtd) {
        return mtd_read(*f, fd, buf, count, offset);
    }
    if (f != nullptr && f->kind == Kind::eeprom) {
        return fail(ESPIPE);
    }
    return ::pread(fd, buf, count, offset);
}

ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) {
    OpenFile* f = find(fd);
    if (f == nullptr || f->kind == Kind::mem) {
        return ::pwrite(fd, buf, count, offset);
    }
    switch (f->kind) {
        case Kind::eeprom:
            return fail(ESPIPE);
        case Kind::plain:
            if (f->enospc_watched && plain_write_fails(*f)) {
                return fail(ENOSPC);
            }
            return ::pwrite(fd, buf, count, offset);
        default:
            return mtd_write(*f, fd, buf, count, offset);
    }
}

off_t lseek(int fd, off_t offset, int whence) {
    OpenFile* f = find(fd);
    if (f == nullptr || f->kind != Kind::mtd) {
        return ::lseek(fd, offset, whence);
    }
    // The MTD driver keeps the position within the device: 0 to size.
    off_t base = 0;
    if (whence == SEEK_CUR) {
        base = ::lseek(fd, 0, SEEK_CUR);
    } else if (whence == SEEK_END) {
        base = off_t(f->mtd->size);
    } else if (whence != SEEK_SET) {
        return fail(EINVAL);
    }
    off_t target = base + offset;
    if (target < 0 || uint64_t(target) > f->mtd->size) {
        return fail(EINVAL);
    }
    return ::lseek(fd, target, SEEK_SET);
}

int fstat(int fd, struct stat* st) {
    if (::fstat(fd, st) != 0) {
        return -1;
    }
    camera_owner(st);
    return 0;
}

int stat(const char* path, struct stat* st) {
    std::string host;
    int err = resolve_path(path, true, host);
    if (err != 0) {
        return fail(err);
    }
    if (::stat(host.c_str(), st) != 0) {
        return -1;
    }
    camera_owner(st);
    return 0;
}

int lstat(const char* path, struct stat* st) {
    std::string host;
    int err = resolve_path(path, false, host);
    if (err != 0) {
        return fail(err);
    }
    if (::lstat(host.c_str(), st) != 0) {
        return -1;
    }
    camera_owner(st);
    return 0;
}

int access(const char* path, int mode) {
    std::string host;
    int err = resolve_path(path, true, host);
    return err != 0 ? fail(err) : ::access(host.c_str(), mode);
}

int mkdir(const char* path, mode_t mode) {
    std::string host;
    int err = resolve_path(path, false, host);
    return err != 0 ? fail(err) : ::mkdir(host.c_str(), mode);
}

int unlink(const char* path) {
    std::string host;
    int err = resolve_path(path, false, host);
    return err != 0 ? fail(err) : ::unlink(host.c_str());
}

int ioctl(int fd, unsigned long request, void* arg) {
    OpenFile* f = find(fd);
    if (f != nullptr && f->kind == Kind::mtd) {
        return mtd_ioctl(*f, fd, request, arg);
    }
    return f != nullptr ? fail(ENOTTY) : not_a_device(fd);
}

int ioctl(int fd, unsigned long request, unsigned long value) {
    OpenFile* f = find(fd);
    if (f != nullptr && f->kind == Kind::eeprom) {
        return eeprom_ioctl(request, value);
    }
    return f != nullptr ? fail(ENOTTY) : not_a_device(fd);
}

// Locks are the host's own on the file behind the descriptor (a device's backing file
// too), so that two simulator processes on one camera contend as two tools on a camera.
int flock(int fd, int operation) {
    return ::flock(fd, operation);
}

DIR* opendir(const char* path) {
    std::string host;
    int err = resolve_path(path, true, host);
    if (err != 0) {
        errno = err;
        return nullptr;
    }
    return ::opendir(host.c_str());
}

struct dirent* readdir(DIR* dir) {
    return ::readdir(dir);
}

int closedir(DIR* dir) {
    return ::closedir(dir);
}

}  // namespace sys
