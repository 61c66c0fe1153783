// The compatibility gate: the ordered rules that decide whether an image fits the camera.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "boot/boot_slot.h"
#include "boot/part_record.h"
#include "common/result_codes.h"
#include "compat/compat.h"
#include "env/env.h"
#include "platform/sys.h"

namespace {

// A marker counts only as an empty regular file of root's with one name, that no group or
// other user may write, judged without following a link. Anyone can create a file in
// /tmp, a symbolic link there to some file root owns, or (where the kernel allows hard
// links to others' files) a second name of one; and a second name made before root
// replaces or removes the file it links to is left as root's file with one name. Every
// file root writes in the course of its work holds bytes (the result log, the updater,
// the configuration blob, the update client's image), and one that others may write they
// may also empty: neither can become a marker.
bool root_marker(const char* path) {
    struct stat st;
    return sys::lstat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 &&
           st.st_nlink == 1 && st.st_size == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// With either marker present the date rule is left out, so that a developer can go back
// to an older build.
bool date_rule_disabled() {
    return root_marker("/tmp/updbg") || root_marker("/mnt/nand2/updbg");
}

int check_date(DateWord image_date, char* result_text) {
    PartitionTable table;
    if (flprog_get_part_table(&table) < 0) {
        // Worded as the camera has always printed it: callers and the field match this text.
        fputs("flprog_get_part_table faild!\n", stderr);
        return codes::kPtbFailed;
    }
    const int running = get_running_slot() == 1 ? kPartFs1 : kPartFs2;
    const DateWord current = table.records[running].date;
    if (image_date < current) {
        return refuse(result_text, codes::kTooOld,
                      "The time of update_firmware[%d.%d.%d] < cur_firmware[%d.%d.%d]\n",
                      date_year(image_date), date_month(image_date), date_day(image_date),
                      date_year(current), date_month(current), date_day(current));
    }
    return 0;
}

unsigned recorded_cpu(const char* partition) {
    PartitionRecord record{};
    if (const char* value = hs_getenv(partition)) {
        boot::parse_part_record(value, &record);
    }
    return ver_cpu(record.version);
}

bool flash_needs_newer(VersionWord version, DateWord date) {
    return ver_older_than(version, 7, 77) ||
           (ver_equal(version, 7, 77) && compat::date_before_month(date, 2021, 4));
}

}  // namespace

int upfw_check_image(const image::Handle& image, char* result_text) {
    if (!image.ok()) {
        // The gate reads the header without asking for the size: a short file shows as a
        // short read, whose description is what errno held before it.
        errno = image.error() != 0 ? image.error() : image.prior_error();
        const bool opened = image.stage() != image::OpenStage::kNoPath &&
                            image.stage() != image::OpenStage::kOpen &&
                            image.stage() != image::OpenStage::kNotRegular;
        // The camera's texts ("imager"): callers and the field match them.
        return refuse(result_text, codes::kFailed, "%s\n",
                      opened ? "read output imager" : "open output imager!");
    }
    const UpgradeImageHeader& header = image.header();
    const ImageEntry fs = image_entry(header, kCompFs);
    const VersionWord version = fs.version;
    const DateWord date = fs.date;
    printf("==date:%d, %d, %d==\n", date_year(date), date_month(date), date_day(date));
    // The camera's debug lines, kept byte for byte: callers and the field's logs look for them.
    printf("\n$$$$$$ ai_val=%lld \n\n", static_cast<long long>(image_ai_mask(header)));
    printf("version = %d.%d.%d.%d\n", ver_cpu(version), ver_major(version), ver_minor(version),
           ver_build(version));

    if (!date_rule_disabled()) {
        if (int rc = check_date(date, result_text); rc != 0) {
            return rc;
        }
    }

    char product_code[kProductCodeBufferSize] = {};
    if (chipinfo_get(product_code) != 0) {
        return refuse(result_text, codes::kNoProductCode, "%s\n", "Can't read chipinfo.");
    }
    // The camera's debug line, kept byte for byte: callers and the field's logs look for it.
    printf("\n$$$$$$ product=%s \n\n", product_code);

    if (upfw_check_ai(header, product_code) != 0) {
        return refuse(result_text, codes::kFailed, "%s\n", "Firmware Update AI Failed!");
    }

    const unsigned cpu = ver_cpu(version);
    if (recorded_cpu("fs1") != cpu && recorded_cpu("fs2") != cpu) {
        return refuse(result_text, codes::kIncompatible, "%s\n",
                      "CPU not match firmware, update exit.");
    }

    const char* flash = hs_getenv("flashtype");
    if (flash != nullptr && strcmp(flash, "MX35LF1G24AD") == 0) {
        printf("==date:%d, %d, %d==\n", date_year(date), date_month(date), date_day(date));
        if (flash_needs_newer(version, date)) {
            return refuse(result_text, codes::kIncompatible,
                          "new flash, date[%d, %d, %d], version must >= XX.7.0.77-r7",
                          date_year(date), date_month(date), date_day(date));
        }
    }

    return upfw_check_variants(version, date, product_code, result_text);
}
