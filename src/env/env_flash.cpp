// Moving bytes between memory and a copy's erase-block range, skipping bad NAND blocks,
// through the shared flash layer.
#include <fcntl.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "env/env_store.h"
#include "flash/flash.h"

namespace {

// A short transfer that set no errno would otherwise be reported with a stale or empty
// error text.
const char* short_transfer_error(ssize_t got) {
    // A negative count leaves errno set by the call itself; a short count, 0 included, has no
    // errno of its own and is reported as EIO.
    return strerror(got < 0 ? errno : EIO);
}

}  // namespace

int mtd_block_is_bad(int fd, uint8_t type, off_t block_offset) {
    if (type != kFlashNand) {
        return 0;
    }
    const int rc = flash::block_is_bad(fd, uint64_t(block_offset));
    if (rc < 0) {
        perror("Cannot read bad block mark");
        return rc;
    }
    return rc != 0 ? 1 : 0;
}

// NOR takes one pass: the chunk is the whole count and the end is offset plus count. NAND goes
// block by block, so that each block's mark is asked before its bytes are read, and may run on to
// the end of the copy's range.
ssize_t mtd_read_range(int copy, int fd, uint8_t* buf, size_t count, off_t offset, uint8_t type) {
    const EnvDevice& dev = env_device(copy);
    const off_t block = dev.block_size;
    off_t block_start = offset / block * block;
    off_t in_block = offset - block_start;
    off_t step = 0;
    off_t end = offset + off_t(count);
    size_t chunk = count;
    if (type == kFlashNand) {
        step = block;
        end = env_range_end(dev);
        chunk = std::min(count, size_t(block - in_block));
    }
    size_t done = 0;
    while (done < count) {
        const int bad = mtd_block_is_bad(fd, type, block_start);
        if (bad < 0) {
            return -1;
        }
        // This test comes before the skip, so running out of blocks ends the walk here. With one
        // block of 0x80000 marked bad, the next pass has block_start 0x80000, and 0x80000 +
        // 0x40000 lies past the end 0x80000: -1.
        if (block_start + in_block + off_t(chunk) > end) {
            fprintf(stderr, "Too few good blocks within range\n");
            return -1;
        }
        // Only block_start moves; chunk, in_block and done stay, so the same piece is looked for
        // at the same place in the next block.
        if (bad > 0) {
            block_start += step;
            continue;
        }
        const ssize_t got = sys::pread(fd, buf + done, chunk, block_start + in_block);
        if (got != ssize_t(chunk)) {
            fprintf(stderr, "Read error on %s: %s\n", dev.node, short_transfer_error(got));
            return -1;
        }
        done += chunk;
        // Only the first piece can start inside a block. Later ones start at a block's first byte
        // and are cut to what is left, which is 0 after the last piece and ends the loop.
        chunk = std::min(size_t(block), count - done);
        in_block = 0;
        block_start += step;
    }
    return ssize_t(done);
}

ssize_t mtd_write_range(int copy, int fd, const uint8_t* data, size_t count, off_t offset,
                        uint8_t type) {
    const EnvDevice& dev = env_device(copy);
    const off_t block = dev.block_size;
    const off_t range_end = env_range_end(dev);
    const off_t erase_start = offset / block * block;
    const off_t erase_span = range_end - erase_start;
    const off_t in_block = offset - erase_start;
    // Rounded up to whole blocks: 0x40000 bytes at offset 0 with 0x80000 blocks give 0x80000. That
    // is more than count, so a copy write takes the merge path below.
    const off_t write_total = (in_block + off_t(count) + block - 1) / block * block;

    // Blocks are erased whole, so the bytes of a block that the data does not cover are
    // read first and written back unchanged.
    const uint8_t* source = data;
    off_t source_size = off_t(count);
    ByteBuffer merged;
    if (write_total > off_t(count)) {
        if (write_total > erase_span) {
            fprintf(stderr, "End of range reached, aborting\n");
            return -1;
        }
        merged.reset(static_cast<uint8_t*>(std::malloc(size_t(erase_span))));
        if (!merged) {
            fprintf(stderr, "Cannot malloc %u bytes: %s\n", unsigned(erase_span), strerror(errno));
            return -1;
        }
        // The old bytes must be in memory before the first erase. A failed read returns here with
        // the flash still unchanged.
        if (mtd_read_range(copy, fd, merged.get(), size_t(write_total), erase_start, type) !=
            ssize_t(write_total)) {
            return -1;
        }
        std::memcpy(merged.get() + in_block, data, count);
        source = merged.get();
        source_size = erase_span;
    }

    // NAND is erased one block at a time so that a bad one can be passed over; NOR has none to
    // skip and takes the span in one request.
    const off_t erase_length = type == kFlashNand ? block : erase_span;
    off_t block_start = erase_start;
    off_t done = 0;
    while (done < write_total) {
        const int bad = mtd_block_is_bad(fd, type, block_start);
        if (bad < 0) {
            return bad;
        }
        // Checked before the erase, so a block that would leave the range, or need more bytes than
        // the source holds, is not touched.
        if (block_start + erase_length > range_end || done + erase_length > source_size) {
            fprintf(stderr, "End of range reached, aborting\n");
            return -1;
        }
        if (bad > 0) {
            block_start += block;
            continue;
        }
        const uint64_t start = uint64_t(block_start);
        const uint64_t length = uint64_t(erase_length);
        // NAND has no locking (the driver answers "not supported"): nothing to report.
        flash::unlock(fd, start, length);
        if (flash::erase(fd, start, length) != 0) {
            fprintf(stderr, "MTD erase error on %s: %s\n", dev.node, strerror(errno));
            return -1;
        }
        // The write below starts at the descriptor's position, which has to match the block just
        // erased.
        if (sys::lseek(fd, block_start, SEEK_SET) == -1) {
            fprintf(stderr, "Seek error on %s: %s\n", dev.node, strerror(errno));
            return -1;
        }
        const ssize_t put = sys::write(fd, source + done, size_t(erase_length));
        if (put != ssize_t(erase_length)) {
            fprintf(stderr, "Write error on %s: %s\n", dev.node, short_transfer_error(put));
            return -1;
        }
        flash::lock(fd, start, length);
        // The source position advances only for blocks written. A skipped bad block moves
        // block_start alone, so the data continue without a gap in the next good block.
        done += block;
        block_start += block;
    }
    // Counts whole blocks, 0x80000 for a copy of 0x40000, so a caller tests for a negative result
    // and not for count.
    return ssize_t(done);
}

int hs_env_read_copy(int copy, uint8_t* buf) {
    if (copy != 1 && copy != 2) {
        return -1;
    }
    EnvDevice& dev = env_device(copy);
    flash::Device flash_dev;
    const flash::Device::Opened opened = flash_dev.open(dev.node, O_RDONLY);
    if (opened == flash::Device::Opened::kOpenFailed) {
        fprintf(stderr, "Can't open %s: %s\n", dev.node, strerror(errno));
        return -1;
    }
    int rc = -1;
    const mtd_info_user& info = flash_dev.info();
    // Neither this failure nor an unsupported type returns at once: rc is still -1, and the device
    // is closed below on the common path.
    if (opened == flash::Device::Opened::kInfoFailed) {
        perror("Cannot get MTD information");
    } else if (info.type != kFlashNor && info.type != kFlashNand) {
        fprintf(stderr, "Unsupported flash type %u\n", unsigned(info.type));
    } else {
        // Recorded before the read. The load derives the flag rule from it, and a save uses it to
        // decide whether bad blocks are skipped.
        dev.flash_type = info.type;
        const ssize_t got =
            mtd_read_range(copy, flash_dev.fd(), buf, dev.copy_size, dev.copy_offset, info.type);
        rc = got == ssize_t(dev.copy_size) ? 0 : -1;
    }
    // A failed close turns even a complete read into -1.
    if (flash_dev.close() != 0) {
        fprintf(stderr, "I/O error on %s: %s\n", dev.node, strerror(errno));
        return -1;
    }
    return rc;
}
