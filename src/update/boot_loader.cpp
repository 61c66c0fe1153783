// The boot loader's write. uboot has no second copy: a boot loader there that is not the
// one checked, or a rewrite cut by a power loss, leaves the camera without one. So the
// component is read whole into memory (it is at most its partition's size, 256 KiB to
// 1 MiB), its CRC-32 and signed digest are checked on that buffer, and uboot is compared
// with, written from and read back against that same buffer: the image file, which others
// may change behind the run's back, is not read again after the check. A uboot that
// already holds those bytes is not erased and written again.
#include <fcntl.h>

#include <cstdio>
#include <cstring>

#include "common/bytes.h"
#include "common/crc32.h"
#include "common/result_codes.h"
#include "flash/flash.h"
#include "platform/sys.h"
#include "update/update.h"

namespace {

// Reads size bytes at offset of the image into data. True when all of them were read.
bool read_whole(int fd, uint8_t* data, uint32_t size, uint32_t offset) {
    uint32_t done = 0;
    while (done < size) {
        const ssize_t got = sys::pread(fd, data + done, size - done, off_t(offset) + done);
        if (got <= 0) {
            return false;
        }
        done += uint32_t(got);
    }
    return true;
}

// Whether the partition at dev already holds data as the writer lays it out: size bytes
// along the writer's walk, a partial last page completed with 0xFF. Read on a silent walk,
// since the write and the read-back that follow report what they find; what cannot be
// read counts as different, so that the boot loader is then written as before.
bool already_holds(const char (&dev)[32], const uint8_t* data, uint32_t size) {
    char node[sizeof dev + 1] = {};
    memcpy(node, dev, sizeof dev);
    flash::Device device;
    if (device.open(node, O_RDONLY) != flash::Device::Opened::kYes ||
        !flash::nand_geometry_accepted(device.info())) {
        return false;
    }
    const mtd_info_user& geo = device.info();
    uint8_t page[flash::kMaxPageSize];
    uint32_t pos = 0;
    const int walked = flash::walk_pages(
        device.fd(), geo, size,
        [&](uint64_t at, uint32_t take) -> int {
            if (sys::pread(device.fd(), page, geo.writesize, off_t(at)) != ssize_t(geo.writesize) ||
                memcmp(page, data + pos, take) != 0) {
                return 1;
            }
            for (uint32_t i = take; i < geo.writesize; ++i) {
                if (page[i] != 0xFF) {
                    return 1;
                }
            }
            pos += take;
            return 0;
        },
        flash::Walk::kSilent);
    return walked == flash::kWalkDone;
}

}  // namespace

int update::write_boot_loader(const image::Handle& image, const WriteJob& job,
                              uint32_t expected_crc, const uint8_t* expected_digest,
                              PartitionTable* table) {
    drop_page_cache();
    if (!image.ok()) {
        fputs("open input file.\n", stderr);
        return codes::kImageOpenFailed | codes::kWriterBit;
    }
    Bytes data = allocate_bytes(job.size != 0 ? job.size : 1);
    if (data == nullptr) {
        fputs("Not enough memory to hold the boot loader: uboot is not written\n", stderr);
        return codes::kImageReadFailed | codes::kWriterBit;
    }
    // The writer's wording for an image that reads short: callers match it.
    if (!read_whole(image.fd(), data.get(), job.size, job.offset)) {
        fputs("File I/O error on input file.\n", stderr);
        return codes::kImageReadFailed | codes::kWriterBit;
    }
    // The image was checked at the start of the run; what is in memory now is what goes to
    // uboot, so it is what must match.
    if (crc32_update(0, data.get(), job.size) != expected_crc) {
        fputs(
            "Check boot loader data crc failed: the image changed after its check, uboot is "
            "not written\n",
            stderr);
        return codes::kCrcMismatch;
    }
    if (expected_digest != nullptr) {
        Digest digest;
        digest.update(data.get(), job.size);
        if (!digest_matches(digest, expected_digest)) {
            fputs(
                "Check boot loader data digest failed: the image changed after its signature "
                "check, uboot is not written\n",
                stderr);
            return codes::kCrcMismatch;
        }
    }
    if (int code = place_boot_loader(data.get(), job, expected_crc); code != 0) {
        return code;
    }
    return store_record(job, table);
}

int update::place_boot_loader(const uint8_t* data, const WriteJob& job, uint32_t expected_crc) {
    if (already_holds(job.dev, data, job.size)) {
        printf("%.*s already holds this boot loader: not erased nor written\n",
               int(sizeof job.name), job.name);
    } else if (int code = write_bytes(data, job); code != 0) {
        return code | codes::kWriterBit;
    }
    drop_page_cache();
    return read_back(job, expected_crc, data);
}
