// The platform seam: every operating-system call the tool makes goes through here.
//
// Two implementations are chosen at link time: platform/linux.cpp (the camera: the real
// calls, one line each) and sim/ (the simulated camera, for workstation tests). Each call
// behaves as its C library namesake: it returns -1 (or nullptr) and sets errno on failure,
// and leaves errno alone on success, so perror() reports what the system said.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace sys {

int open(const char* path, int flags, mode_t mode = 0);
int close(int fd);
ssize_t read(int fd, void* buf, size_t count);
ssize_t write(int fd, const void* buf, size_t count);
ssize_t pread(int fd, void* buf, size_t count, off_t offset);
ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset);
off_t lseek(int fd, off_t offset, int whence);
int fstat(int fd, struct stat* st);
int stat(const char* path, struct stat* st);
int lstat(const char* path, struct stat* st);
int access(const char* path, int mode);
int mkdir(const char* path, mode_t mode);
int unlink(const char* path);

// Requests that take a pointer to a record (MTD) and requests that take a plain value
// (I2C_SLAVE and the platform driver's width settings).
int ioctl(int fd, unsigned long request, void* arg);
int ioctl(int fd, unsigned long request, unsigned long value);

// Folder listings (the trusted keys). readdir and closedir take what opendir returned.
DIR* opendir(const char* path);
struct dirent* readdir(DIR* dir);
int closedir(DIR* dir);

// Shell commands. Both flush stdio first, so that a command's output keeps its place
// among ours when standard output is a pipe. system() and pclose() return a wait status.
int system(const char* command);
FILE* popen(const char* command, const char* mode);
int pclose(FILE* stream);

// Advisory locks on an open file (LOCK_EX, LOCK_SH, LOCK_UN, with LOCK_NB): held by the open
// file, released when the last descriptor of it closes or the process ends.
int flock(int fd, int operation);

unsigned sleep(unsigned seconds);
int usleep(useconds_t usec);
void sync();

// 1 when fd is a terminal, else 0. Output meant for a person at a terminal asks this
// first, so that what scripts read stays as it is.
int isatty(int fd);
// Microseconds of a clock that only moves forward, for rates shown to that person.
uint64_t monotonic_us();

// A window of device registers mapped from an open physical-memory descriptor.
// map_registers returns nullptr (errno set) on failure. Registers are read and written
// only through reg_read32/reg_write32, so that a model can stand behind them.
void* map_registers(int fd, off_t physical, size_t length);
int unmap_registers(void* base, size_t length);
uint32_t reg_read32(void* base, size_t offset);
void reg_write32(void* base, size_t offset, uint32_t value);

}  // namespace sys
