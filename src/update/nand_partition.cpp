#include "update/nand_partition.h"

#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "common/result_codes.h"
#include "common/text.h"
#include "common/types.h"
#include "update/update.h"

namespace update {

int open_partition(const char (&dev)[32], flash::Device* device) {
    char node[sizeof dev + 1] = {};
    memcpy(node, dev, sizeof dev);
    switch (device->open(node, O_RDWR)) {
        case flash::Device::Opened::kOpenFailed:
            perror("open flash");
            return codes::kFlashOpenFailed;
        case flash::Device::Opened::kInfoFailed:
            perror("MEMGETINFO");
            return codes::kFlashInfoFailed;
        case flash::Device::Opened::kYes:
            break;
    }
    if (!flash::nand_geometry_accepted(device->info())) {
        fputs("Unknown flash (not normal NAND)\n", stderr);
        return codes::kFlashUnknown;
    }
    return codes::kOk;
}

uint64_t pages_needed(uint32_t size, uint32_t page, bool pad) {
    return pad ? (uint64_t(size) + page - 1) / page : size / page;
}

int check_size(const WriteJob& job, const mtd_info_user& geo) {
    const uint32_t page = geo.writesize;
    const bool pad = job.pad_last_page != 0;
    if (!pad && job.size % page != 0) {
        fputs("file is not page aligned.\n", stderr);
        return codes::kNotPageAligned;
    }
    if (pages_needed(job.size, page, pad) * page > geo.size) {
        fprintf(stderr,
                "Image %d bytes, NAND page %d bytes, OOB area %u bytes, device size %u bytes\n",
                int(job.size), int(page), geo.oobsize, geo.size);
        fputs("Input file does not fit into device!\n", stderr);
        return codes::kDoesNotFit;
    }
    return codes::kOk;
}

PartitionRecord job_record(const WriteJob& job, int partition) {
    PartitionRecord record{};
    text_copy(record.name, kPartitionNames[partition]);
    record.size = job.size;
    record.version = job.version;
    record.date = job.date;
    return record;
}

flash::Worn worn_blocks(const WriteJob& job) {
    char name[sizeof job.name + 1] = {};
    memcpy(name, job.name, sizeof job.name);
    for (int part : {kPartKer1, kPartKer2, kPartFs1, kPartFs2}) {
        if (strcmp(name, kPartitionNames[part]) == 0) {
            return flash::Worn::kMark;
        }
    }
    return flash::Worn::kFail;
}

}  // namespace update
