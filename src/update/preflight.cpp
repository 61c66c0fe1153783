// What can be known of a component write before anything is erased: that its partition
// opens as the writer opens it, that the component fits the partition's good blocks, and
// that its data lie inside the image. The update run asks it of every selected component
// before the first erase, so that one that cannot be written stops the run before an
// earlier one is written for a switch that could not happen.
#include <cstdio>

#include "common/result_codes.h"
#include "flash/flash.h"
#include "update/nand_partition.h"
#include "update/update.h"

namespace update {

int preflight(const image::Handle& image, const WriteJob& job) {
    flash::Device dev;
    if (int code = open_partition(job.dev, &dev); code != 0) {
        return code;
    }
    if (!image.ok()) {
        fputs("open input file.\n", stderr);
        return codes::kImageOpenFailed;
    }
    const mtd_info_user& geo = dev.info();
    if (int code = check_size(job, geo); code != 0) {
        return code;
    }
    // The writer skips bad blocks: only the good ones hold pages. Counted without the
    // writer's report of each bad block, which its own walk gives.
    const int64_t good = flash::good_bytes(dev.fd(), geo, 0);
    if (good < 0) {
        perror("ioctl get bad block");
        return codes::kBadBlockFailed;
    }
    const uint32_t page = geo.writesize;
    if (pages_needed(job.size, page, job.pad_last_page != 0) * page > uint64_t(good)) {
        fputs("Data was only partially written due to error\n", stderr);
        return codes::kPartlyWritten;
    }
    // Where the image ends inside the component, the writer's page reads find it: at a
    // page boundary a read returns nothing, inside a page it comes up short. A stream's
    // end is known only when it comes.
    const uint64_t size = uint64_t(image.size());
    if (!image.streamed() && uint64_t(job.offset) + job.size > size) {
        const uint64_t there = size > job.offset ? size - job.offset : 0;
        if (there % page == 0) {
            // The writer's wording, kept: callers and the field match these texts.
            fputs("read file return 0 size!\n", stderr);
            fputs("Data was only partially written due to error\n", stderr);
            return codes::kPartlyWritten;
        }
        fputs("File I/O error on input file.\n", stderr);
        return codes::kImageReadFailed;
    }
    return codes::kOk;
}

}  // namespace update
