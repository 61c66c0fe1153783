#include "image/image_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/sys.h"

namespace image {

Handle::Handle(const char* path)
    : path_(path), prior_error_(errno), fd_(path != nullptr ? sys::open(path, O_RDONLY) : -1) {
    if (path == nullptr) {
        return;
    }
    if (!fd_.ok()) {
        stage_ = OpenStage::kOpen;
        error_ = errno;
        errno = prior_error_;
        return;
    }
    struct stat st {};
    if (sys::fstat(fd_.get(), &st) < 0) {
        stage_ = OpenStage::kFstat;
        error_ = errno;
        errno = prior_error_;
        return;
    }
    size_ = st.st_size;
    // A short read sets no errno: cleared first, so that it is reported as none.
    errno = 0;
    const ssize_t got = sys::read(fd_.get(), header_.raw, kImageHeaderSize);
    error_ = errno;
    errno = prior_error_;
    if (size_ < off_t(kImageHeaderSize)) {
        stage_ = OpenStage::kTooSmall;
    } else if (got != ssize_t(kImageHeaderSize)) {
        stage_ = OpenStage::kRead;
    } else {
        stage_ = OpenStage::kOpened;
        error_ = 0;
    }
}

}  // namespace image
