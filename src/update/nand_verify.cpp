// Reads a written component back from its partition along the writer's walk, compares its
// CRC-32 with the image header, and only then records the partition in the environment.
// For a signed image the header is signed and the writer has matched the digest of what
// it wrote, so the CRC-32 of the flash's bytes is the check here too: it finds what the
// flash changed, which no forger controls.
#include <cstdio>
#include <cstring>

#include "boot/part_record.h"
#include "common/crc32.h"
#include "common/result_codes.h"
#include "common/text.h"
#include "flash/flash.h"
#include "platform/sys.h"
#include "update/nand_partition.h"
#include "update/run_steps.h"
#include "update/update.h"

int update::read_back(const WriteJob& job_ref, uint32_t expected_crc,
                      const uint8_t* expected_bytes) {
    const WriteJob* job = &job_ref;
    flash::Device dev;
    if (int code = update::open_partition(job->dev, &dev); code != 0) {
        return code;
    }

    uint8_t page[flash::kMaxPageSize];
    const mtd_info_user& geo = dev.info();
    uint32_t crc = 0;
    uint32_t pos = 0;
    bool bytes_differ = false;
    flash::progress::phase(flash::progress::Phase::kReadBack);
    const int walked =
        flash::walk_pages(dev.fd(), geo, job->size, [&](uint64_t at, uint32_t take) -> int {
            if (sys::pread(dev.fd(), page, geo.writesize, off_t(at)) != ssize_t(geo.writesize)) {
                flash::progress::break_line();
                perror("pread mtd");
                return codes::kPageReadFailed;
            }
            // Only the component's own bytes count: the 0xFF that completes a padded last
            // page is not covered by the header's CRC.
            crc = crc32_update(crc, page, take);
            if (expected_bytes != nullptr) {
                bytes_differ = bytes_differ || memcmp(page, expected_bytes + pos, take) != 0;
                pos += take;
            }
            return 0;
        });
    dev.close();
    if (walked == flash::kWalkBadBlockFailed) {
        return codes::kBadBlockFailed;
    }
    if (walked == flash::kWalkEnded) {
        fputs("Data was only partially read due to error\n", stderr);
        return codes::kPartlyRead;
    }
    if (walked != flash::kWalkDone) {
        return walked;
    }
    flash::progress::finish();

    printf("image_length = 0x%08x\n", job->size);
    printf("image_crc = 0x%08x, 0x%08x\n", crc, expected_crc);
    if (crc != expected_crc) {
        fputs("Check flash data crc failed. \n", stderr);
        return codes::kCrcMismatch;
    }
    // The bytes written from memory are compared whole: a CRC-32 can miss a difference.
    if (bytes_differ) {
        fputs("Check flash data failed: not the bytes written. \n", stderr);
        return codes::kCrcMismatch;
    }
    return codes::kOk;
}

int nand_flash_verify_file(const WriteJob* job, uint32_t expected_crc, PartitionTable* table,
                           const uint8_t* expected_bytes) {
    if (int code = update::read_back(*job, expected_crc, expected_bytes); code != 0) {
        return code;
    }
    return update::store_record(*job, table);
}

int update::store_record(const WriteJob& job_ref, PartitionTable* table) {
    const WriteJob* job = &job_ref;
    char name[sizeof job->name + 1] = {};
    memcpy(name, job->name, sizeof job->name);
    // The two messages below keep the camera's wording: callers and the field match them.
    int index = partition_index(name);
    if (index < 0) {
        fputs("Not valid image, has write img,but no update env!\n", stderr);
        return codes::kNoRecordName;
    }
    PartitionRecord& record = table->records[index];
    record = update::job_record(*job, index);
    if (flprog_set_part_record(&record) < 0) {
        fputs(detail::kRecordSaveMessage, stderr);
        return codes::kRecordFailed;
    }
    return codes::kOk;
}
