// Writes one image component into a raw NAND partition: geometry and size checks, one
// erase of the whole partition, then a page-by-page copy into the good blocks.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "common/bytes.h"
#include "common/crc32.h"
#include "common/result_codes.h"
#include "flash/flash.h"
#include "image/stream.h"
#include "platform/sys.h"
#include "update/nand_partition.h"
#include "update/rebuilt.h"
#include "update/update.h"

namespace {

// The image bytes of the pages, served from the current piece as a read at their offset
// would return them, in the process's one image buffer. Pieces end where the component
// does: nothing after it is read.
class ImagePieces {
  public:
    ImagePieces(int fd, off_t end) : fd_(fd), end_(end) {}

    // Up to want bytes at pos into *data: their number (short at the image's end), or -1
    // when the read failed.
    ssize_t get(off_t pos, size_t want, const uint8_t** data) {
        if (pos < start_ || pos + off_t(want) > start_ + off_t(length_)) {
            start_ = pos;
            length_ =
                std::max(want, std::min(image::kPieceSize, size_t(std::max<off_t>(end_ - pos, 0))));
            got_ = sys::pread(fd_, image::piece_buffer(), length_, pos);
        }
        if (got_ < 0) {
            return -1;
        }
        const off_t in_piece = pos - start_;
        *data = image::piece_buffer() + in_piece;
        const off_t left = off_t(got_) - in_piece;
        return left <= 0 ? 0 : ssize_t(std::min(size_t(left), want));
    }

  private:
    int fd_;
    off_t end_;
    off_t start_ = -1;
    size_t length_ = 0;
    ssize_t got_ = 0;
};

// The bytes of a component held in memory, served as ImagePieces serves the image's.
class MemoryPieces {
  public:
    MemoryPieces(const uint8_t* data, uint32_t offset, uint32_t size)
        : data_(data), offset_(offset), size_(size) {}

    ssize_t get(off_t pos, size_t want, const uint8_t** data) const {
        const off_t in = pos - off_t(offset_);
        if (in < 0 || in >= off_t(size_)) {
            return 0;
        }
        *data = data_ + in;
        return ssize_t(std::min(want, size_t(off_t(size_) - in)));
    }

  private:
    const uint8_t* data_;
    uint32_t offset_;
    uint32_t size_;
};

// The bytes of a component read from a stream as the writer asks for them, served as
// ImagePieces serves the image's. The stream cannot go back, and a worn block sends the
// writer back to that block's first page: so the stream is read an erase block at a time
// (of the component's bytes, where each good block starts), and the current block's bytes
// stay in the buffer until the writer has gone past it.
// Source is image::Stream, or the bytes a delta rebuilds (update::Rebuilt): anything
// with the stream's read.
template <class Source>
class StreamPieces {
  public:
    StreamPieces(Source& stream, uint32_t offset, uint32_t size, uint8_t* block,
                 uint32_t block_size)
        : stream_(stream), offset_(offset), size_(size), block_(block), block_size_(block_size) {}

    ssize_t get(off_t pos, size_t want, const uint8_t** data) {
        const uint64_t in = uint64_t(pos - off_t(offset_));
        const bool first = start_ == UINT64_MAX;
        if (first || in >= start_ + block_size_) {
            const uint64_t next = in - in % block_size_;
            // The writer asks for each block in turn: one after the stream ended (or a
            // block it skipped, whose bytes are gone from the stream) has no bytes.
            if (next != (first ? 0 : start_ + block_size_) || failed_ || short_) {
                return failed_ ? -1 : 0;
            }
            start_ = next;
            const uint64_t left = size_ - next;
            const size_t want_block = left < block_size_ ? size_t(left) : block_size_;
            const ssize_t got = stream_.read(block_, want_block);
            failed_ = got < 0;
            filled_ = got < 0 ? 0 : size_t(got);
            short_ = filled_ < want_block;
        }
        if (in < start_) {
            return -1;
        }
        const uint64_t at = in - start_;
        if (at >= filled_) {
            return failed_ ? -1 : 0;
        }
        *data = block_ + at;
        const size_t left = filled_ - size_t(at);
        if (left < want && failed_) {
            return -1;
        }
        return ssize_t(std::min(left, want));
    }

  private:
    Source& stream_;
    uint32_t offset_;
    uint32_t size_;
    uint8_t* block_;
    uint32_t block_size_;
    uint64_t start_ = UINT64_MAX;
    size_t filled_ = 0;
    bool failed_ = false;
    bool short_ = false;
};

// The checks that must pass before anything is erased, then the erase of the whole
// partition by the system's erase program. When that fails on a partition whose worn
// blocks are marked, the writer erases it block by block itself, to find and mark the
// block that wore out. 0, or the writer's code after its message.
int check_and_erase(const flash::Device& dev, const WriteJob& job, flash::Worn worn) {
    const mtd_info_user& geo = dev.info();
    if (int code = update::check_size(job, geo); code != 0) {
        return code;
    }
    char command[128];
    // The field need not be terminated: the precision bounds it.
    snprintf(command, sizeof command, "/usr/sbin/flash_erase %.*s 0 0", int(sizeof job.dev),
             job.dev);
    flash::progress::phase(flash::progress::Phase::kErase);
    if (sys::system(command) != 0 &&
        (worn != flash::Worn::kMark || flash::erase_worn(dev.fd(), geo, job.size, worn) != 0)) {
        flash::progress::break_line();
        fputs("Fail on erase mtd device!\n", stderr);
        return codes::kEraseFailed;
    }
    return codes::kOk;
}

// The sums of the bytes a write takes, kept as the walk goes.
struct Sums {
    explicit Sums(update::WrittenSums* wanted) : want(wanted) {}
    void update(const uint8_t* data, size_t size) {
        if (want->digest_on) {
            sha.update(data, size);
        }
        if (want->crc_on) {
            crc = crc32_update(crc, data, size);
        }
    }
    update::WrittenSums* want;
    Digest sha;
    uint32_t crc = 0;
};

// Copies the component page by page from pieces (ImagePieces, MemoryPieces or
// StreamPieces) into the good blocks of the erased partition, feeding the component's
// bytes to sums when given. The page walk's result, or the code of a failed read or write
// after its message.
template <class Pieces>
int copy_pages(const flash::Device& dev, Pieces& pieces, const WriteJob& job, flash::Worn worn,
               Sums* sums) {
    const uint32_t page = dev.info().writesize;
    // A partial last page is completed with 0xFF in a page of its own.
    static uint8_t last_page[flash::kMaxPageSize];
    // A worn block sends the walk back to its first page: the sums go back with it, so
    // that they cover each byte once, as finally written.
    std::optional<Sums> at_block;
    uint64_t digested = 0;
    flash::progress::phase(flash::progress::Phase::kWrite);
    const int walked = flash::write_pages(
        dev.fd(), dev.info(), job.size, worn,
        [&](uint64_t pos, uint32_t take, bool block_first, const uint8_t** out) -> int {
            const uint8_t* data = nullptr;
            const ssize_t got = pieces.get(off_t(job.offset) + off_t(pos), take, &data);
            if (got != ssize_t(take)) {
                flash::progress::break_line();
            }
            // The camera's wording, kept: callers and the field match these texts.
            if (got == 0) {
                fputs("read file return 0 size!\n", stderr);
                return flash::kWalkEnded;
            }
            if (got != ssize_t(take)) {
                fputs("File I/O error on input file.\n", stderr);
                return codes::kImageReadFailed;
            }
            if (sums != nullptr) {
                if (pos < digested) {
                    *sums = *at_block;
                    digested = pos;
                }
                if (block_first) {
                    at_block = *sums;
                }
                sums->update(data, take);
                digested += take;
            }
            if (take < page) {
                memcpy(last_page, data, take);
                memset(last_page + take, 0xFF, page - take);
                data = last_page;
            }
            *out = data;
            return 0;
        });
    if (walked == flash::kWalkProgramFailed) {
        fputs("Pwrite file to mtd fail.\n", stderr);
        return codes::kPageWriteFailed;
    }
    return walked;
}

// The erase of the open partition and the copy of the component from pieces, then the
// sync. 0, or the writer's code after its message.
template <class Pieces>
int erase_and_copy(flash::Device& dev, Pieces& pieces, const WriteJob* job,
                   update::WrittenSums* written) {
    const flash::Worn worn = update::worn_blocks(*job);
    if (int code = check_and_erase(dev, *job, worn); code != 0) {
        return code;
    }
    std::optional<Sums> sums;
    if (written != nullptr) {
        sums.emplace(written);
    }
    const int walked = copy_pages(dev, pieces, *job, worn, sums ? &*sums : nullptr);
    dev.close();
    if (walked == flash::kWalkBadBlockFailed) {
        return codes::kBadBlockFailed;
    }
    if (walked == flash::kWalkEnded) {
        fputs("Data was only partially written due to error\n", stderr);
        return codes::kPartlyWritten;
    }
    if (walked != flash::kWalkDone) {
        return walked;
    }
    sys::sync();
    if (written != nullptr) {
        if (written->digest_on) {
            sums->sha.final(written->digest);
        }
        written->crc32 = sums->crc;
    }
    return codes::kOk;
}

}  // namespace

int nand_flash_write_file(const image::Handle& image, const WriteJob* job, uint8_t* written) {
    flash::Device dev;
    if (int code = update::open_partition(job->dev, &dev); code != 0) {
        return code;
    }
    if (!image.ok()) {
        fputs("open input file.\n", stderr);
        return codes::kImageOpenFailed;
    }
    ImagePieces pieces(image.fd(), off_t(job->offset) + off_t(job->size));
    update::WrittenSums sums;
    sums.digest_on = written != nullptr;
    const int code = erase_and_copy(dev, pieces, job, written != nullptr ? &sums : nullptr);
    if (code == 0 && written != nullptr) {
        memcpy(written, sums.digest, kDigestSize);
    }
    return code;
}

int update::write_bytes(const uint8_t* data, const WriteJob& job) {
    flash::Device dev;
    if (int code = update::open_partition(job.dev, &dev); code != 0) {
        return code;
    }
    MemoryPieces pieces(data, job.offset, job.size);
    return erase_and_copy(dev, pieces, &job, nullptr);
}

namespace {

// The writer over bytes read once, front to back, from source (image::Stream or
// update::Rebuilt), with one erase block of them kept for the walk to come back to.
template <class Source>
int write_once_read(Source& source, const WriteJob& job, update::WrittenSums* sums) {
    flash::Device dev;
    if (int code = update::open_partition(job.dev, &dev); code != 0) {
        return code;
    }
    const uint32_t block_size = dev.info().erasesize;
    const Bytes block = allocate_bytes(block_size);
    if (block == nullptr) {
        fputs("Not enough memory for an erase block of the stream\n", stderr);
        return codes::kImageReadFailed;
    }
    StreamPieces<Source> pieces(source, job.offset, job.size, block.get(), block_size);
    return erase_and_copy(dev, pieces, &job, sums);
}

}  // namespace

int update::write_stream(image::Stream& stream, const WriteJob& job, WrittenSums* sums) {
    return write_once_read(stream, job, sums);
}

int update::write_rebuilt(Rebuilt& rebuilt, const WriteJob& job, WrittenSums* sums) {
    return write_once_read(rebuilt, job, sums);
}
