// A descriptor that closes itself, so that every return path of an operation releases
// what it opened.
#pragma once

#include <cerrno>

#include "platform/sys.h"

class UniqueFd {
  public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    ~UniqueFd() { reset(); }

    // The descriptor, -1 when none is held; true when one is.
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }

    // Hands the descriptor to the caller, who closes it from now on.
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

    // Closes now. errno is kept, so a perror that follows still names the failed call.
    void reset() {
        if (fd_ >= 0) {
            int saved = errno;
            sys::close(fd_);
            errno = saved;
            fd_ = -1;
        }
    }

    // Closes now and returns the result, for callers that report a failed close.
    int close() {
        int fd = fd_;
        fd_ = -1;
        return sys::close(fd);
    }

  private:
    int fd_;
};
