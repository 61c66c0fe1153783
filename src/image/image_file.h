// The upgrade image of a run, opened once: its descriptor, its size and its header. The
// gate, the listing, the CRC check, the analysis, the configuration extraction and the
// writer all read the image through this handle, never by its path again, so that every
// step sees the same file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "image/image_format.h"
#include "platform/unique_fd.h"

namespace image {

// The process's one buffer for reading the image in pieces: an erase block of the
// camera's NAND (a whole number of every accepted page size), few read calls. The checks
// before the first erase and the writer take turns with it, never both at once, so that
// memory stays the same whatever the image's size.
constexpr size_t kPieceSize = 128 * 1024;
uint8_t* piece_buffer();

// How far opening went. A failure is reported by the first step that uses the handle, in
// that step's own words, at the point of the run where that step reports it.
// kOpen covers a link at the path (ELOOP: a link is never followed); kNotRegular a
// directory (EISDIR), FIFO, socket or device (EINVAL) there.
enum class OpenStage { kNoPath, kOpen, kFstat, kNotRegular, kTooSmall, kRead, kOpened };

class Stream;

// The delta header that a delta image puts before the image's header.
constexpr size_t kDeltaHeaderBytes = 128;

class Handle {
  public:
    // Opens path read-only, takes its size and reads its 2048-byte header. Prints nothing
    // and leaves errno as it was; a failure is kept (stage and errno) for the steps to
    // report. path (may be null) must outlive the handle.
    explicit Handle(const char* path);
    // The image of a stream (--stream), named name in messages: its header read from the
    // stream, which then stands at the first byte after it. No descriptor (fd() is -1) and
    // no size: the rest of the image is read from the stream itself. kTooSmall when the
    // stream ended inside the header, kRead when a read failed. A stream that starts with
    // a delta image's header (delta/delta_image.h) is a delta image: its delta header is
    // kept, and the image's header is the one that follows it.
    Handle(Stream& stream, const char* name);
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    // True when the image is open and its whole header was read.
    bool ok() const { return stage_ == OpenStage::kOpened; }
    OpenStage stage() const { return stage_; }
    // errno of the failed step: 0 for a short read that set none, and for kTooSmall the
    // value the header read left (it is still tried, as a plain reader would).
    int error() const { return error_; }
    // errno as it was before the handle was opened.
    int prior_error() const { return prior_error_; }

    const char* path() const { return path_; }
    // The open descriptor (-1 when the open failed). Steps move its file position freely.
    int fd() const { return fd_.get(); }
    off_t size() const { return size_; }
    // True for the image of a stream: its size is not known before its end.
    bool streamed() const { return streamed_; }
    // Valid when ok().
    const UpgradeImageHeader& header() const { return header_; }
    // A stream's delta header, when it is a delta image (null otherwise).
    const uint8_t* delta_header() const { return delta_ ? delta_header_ : nullptr; }

  private:
    const char* path_;
    int prior_error_;
    UniqueFd fd_;
    OpenStage stage_ = OpenStage::kNoPath;
    int error_ = 0;
    off_t size_ = 0;
    bool streamed_ = false;
    UpgradeImageHeader header_{};
    bool delta_ = false;
    uint8_t delta_header_[kDeltaHeaderBytes] = {};
};

}  // namespace image
