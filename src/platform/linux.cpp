// The camera's platform: each call is the system's own.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "platform/sys.h"

namespace sys {

int open(const char* path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
}
int close(int fd) {
    return ::close(fd);
}
ssize_t read(int fd, void* buf, size_t count) {
    return ::read(fd, buf, count);
}
ssize_t write(int fd, const void* buf, size_t count) {
    return ::write(fd, buf, count);
}
ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
    return ::pread(fd, buf, count, offset);
}
ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) {
    return ::pwrite(fd, buf, count, offset);
}
off_t lseek(int fd, off_t offset, int whence) {
    return ::lseek(fd, offset, whence);
}
int fstat(int fd, struct stat* st) {
    return ::fstat(fd, st);
}
int stat(const char* path, struct stat* st) {
    return ::stat(path, st);
}
int lstat(const char* path, struct stat* st) {
    return ::lstat(path, st);
}
int access(const char* path, int mode) {
    return ::access(path, mode);
}
int mkdir(const char* path, mode_t mode) {
    return ::mkdir(path, mode);
}
int unlink(const char* path) {
    return ::unlink(path);
}
int ioctl(int fd, unsigned long request, void* arg) {
    return ::ioctl(fd, request, arg);
}
int ioctl(int fd, unsigned long request, unsigned long value) {
    return ::ioctl(fd, request, value);
}
DIR* opendir(const char* path) {
    return ::opendir(path);
}
struct dirent* readdir(DIR* dir) {
    return ::readdir(dir);
}
int closedir(DIR* dir) {
    return ::closedir(dir);
}
int system(const char* command) {
    fflush(nullptr);
    return ::system(command);
}
FILE* popen(const char* command, const char* mode) {
    fflush(nullptr);
    return ::popen(command, mode);
}
int pclose(FILE* stream) {
    return ::pclose(stream);
}
int flock(int fd, int operation) {
    return ::flock(fd, operation);
}
unsigned sleep(unsigned seconds) {
    return ::sleep(seconds);
}
int usleep(useconds_t usec) {
    return ::usleep(usec);
}
void sync() {
    ::sync();
}
int isatty(int fd) {
    return ::isatty(fd);
}
uint64_t monotonic_us() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000 + uint64_t(now.tv_nsec) / 1000;
}
void* map_registers(int fd, off_t physical, size_t length) {
    void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, physical);
    return p == MAP_FAILED ? nullptr : p;
}
int unmap_registers(void* base, size_t length) {
    return ::munmap(base, length);
}
uint32_t reg_read32(void* base, size_t offset) {
    return *reinterpret_cast<volatile uint32_t*>(static_cast<char*>(base) + offset);
}
void reg_write32(void* base, size_t offset, uint32_t value) {
    *reinterpret_cast<volatile uint32_t*>(static_cast<char*>(base) + offset) = value;
}

}  // namespace sys
