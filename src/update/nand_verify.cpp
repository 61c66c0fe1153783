// Reads a written component back from its partition along the writer's walk, compares its
// CRC-32 with the image header, and only then records the partition in the environment.
#include <cstdio>
#include <cstring>

#include "common/crc32.h"
#include "common/text.h"
#include "platform/sys.h"
#include "platform/unique_fd.h"
#include "update/nand_geometry.h"
#include "update/update.h"

int nand_flash_verify_file(const WriteJob* job, uint32_t expected_crc, PartitionTable* table) {
    mtd_info_user geo;
    int code = 0;
    UniqueFd dev(nand_open_partition(job->dev, &geo, &code));
    if (!dev.ok()) {
        return code;
    }

    uint8_t page[kMaxPageSize];
    const uint32_t page_size = geo.writesize;
    NandCursor cursor;
    int64_t remaining = job->size;
    uint32_t crc = 0;
    while (remaining != 0) {
        int at = nand_next_page(dev.get(), geo, &cursor);
        if (at < 0) {
            return 8;
        }
        if (at == 0) {
            break;
        }
        if (sys::pread(dev.get(), page, page_size, off_t(cursor.offset)) != ssize_t(page_size)) {
            perror("pread mtd");
            return 12;
        }
        // Only the component's own bytes count: the 0xFF that completes a padded last
        // page is not covered by the header's CRC.
        uint32_t take = remaining < int64_t(page_size) ? uint32_t(remaining) : page_size;
        crc = crc32_update(crc, page, take);
        remaining -= take;
        cursor.offset += page_size;
    }
    dev.reset();
    if (remaining > 0) {
        fputs("Data was only partially read due to error\n", stderr);
        return 13;
    }

    printf("image_length = 0x%08x\n", job->size);
    printf("image_crc = 0x%08x, 0x%08x\n", crc, expected_crc);
    if (crc != expected_crc) {
        fputs("Check flash data crc failed. \n", stderr);
        return 14;
    }
    char name[sizeof job->name + 1] = {};
    memcpy(name, job->name, sizeof job->name);
    int index = partition_index(name);
    if (index < 0) {
        fputs("Not valid image, has write img,but no update env!\n", stderr);
        return 15;
    }
    PartitionRecord& record = table->records[index];
    text_copy(record.name, kPartitionNames[index]);
    record.size = job->size;
    record.version = job->version;
    record.date = job->date;
    if (flprog_set_part_record(&record) < 0) {
        fputs("set firmware info  faild!\n", stderr);
        return 17;
    }
    return 0;
}
