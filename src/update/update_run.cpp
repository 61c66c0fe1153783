// The update run: checks the image, extracts the configuration blob, points the boot texts
// at the slot that is not running, writes and verifies each selected component there, and
// saves the boot texts last, so that until then the running slot is the one that boots.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "boot/boot_slot.h"
#include "boot/install_mark.h"
#include "boot/mtd_info.h"
#include "boot/part_record.h"
#include "boot/trial.h"
#include "common/result_codes.h"
#include "common/text.h"
#include "env/env.h"
#include "flash/progress.h"
#include "image/image.h"
#include "update/run_steps.h"
#include "update/update.h"

namespace update::detail {

void select_component(UpdateRun& run, int index, int partition, const char* name) {
    run.selected[index] = 1;
    run.target[index] = partition;
    const ImageEntry entry = image_entry(run.header, index);
    WriteJob& job = run.jobs[index];
    job.pad_last_page = 1;
    text_copy(job.dev, run.mtd[partition].dev);
    text_copy(job.name, name);
    job.offset = entry.offset;
    job.size = entry.size;
    job.flag = entry.flag;
    job.addr = entry.addr;
    job.version = entry.version;
    job.date = entry.date;
}

// Boot loaders for this camera's CPU and memory variant that are not older; then fs and
// ker, which every image must carry.
int select_components(UpdateRun& run) {
    // The boot loader's record is the "uboot" variable whose name word is "uboot": one that
    // names another partition would send the boot loader's record (and its read-back) there,
    // so it counts as no record, as a missing one does.
    PartitionRecord uboot = run.table.records[kPartUboot];
    if (strncmp(uboot.name, kPartitionNames[kPartUboot], sizeof uboot.name) != 0) {
        uboot = PartitionRecord{};
    }
    ImageEntry bld = image_entry(run.header, kCompBld);
    // The camera's debug line, kept byte for byte: callers and the field's logs look for it.
    printf("1111start to check UPFW_BLD===(%d, %d, %d, %d, %d, %d)\n", int(bld.size),
           int(bld.offset), int(ver_minor(bld.version)), int(ver_minor(uboot.version)),
           int(bld.version), int(uboot.version));

    // Without a stored "uboot" record nothing says which boot loader this camera runs
    // (its version counts as 0, which any variant-0 build would pass), and the read-back
    // could not record the new one: no boot loader is written then. The CPU byte must be
    // the installed one's, as the variant byte must.
    for (int index : {int(kCompBld), int(kCompBld2)}) {
        ImageEntry entry = image_entry(run.header, index);
        if (entry.present() && uboot.name[0] != '\0' &&
            ver_cpu(entry.version) == ver_cpu(uboot.version) &&
            ver_minor(entry.version) == ver_minor(uboot.version) &&
            entry.version >= uboot.version) {
            select_component(run, index, kPartUboot, kPartitionNames[kPartUboot]);
        }
    }

    bool to_slot2 = run.slot == 1;
    if (!image_entry(run.header, kCompFs).present()) {
        fputs("No filesys image!\n", stderr);
        return codes::kFilesysFailed;
    }
    const int fs = to_slot2 ? kPartFs2 : kPartFs1;
    select_component(run, kCompFs, fs, run.mtd[fs].name);
    if (!image_entry(run.header, kCompKer).present()) {
        return codes::kKernelFailed;
    }
    const int ker = to_slot2 ? kPartKer2 : kPartKer1;
    select_component(run, kCompKer, ker, run.mtd[ker].name);
    return 0;
}

void print_job(const WriteJob& job, int index) {
    printf("Update %.*s partition:[%d]\n", int(sizeof job.name), job.name, index);
    printf("dev \t    = %.*s\n", int(sizeof job.dev), job.dev);
    printf("offset   = 0x%08X\n", job.offset);
    printf("size\t    = 0x%08X (%d K)\n", job.size, int(job.size >> 10));
    printf("addr\t    = 0x%08X\n", job.addr);
    printf("flag\t    = 0x%08X\n", job.flag);
    printf("date\t    = %d/%d/%d\n\n", int(date_year(job.date)), int(date_month(job.date)),
           int(date_day(job.date)));
    printf("version = %d.%d.%d.%d\n\n", int(ver_cpu(job.version)), int(ver_major(job.version)),
           int(ver_minor(job.version)), int(ver_build(job.version)));
}

// Writes and reads back one component. 0, or the composed code of its failure.
int write_component(const image::Handle& image, UpdateRun& run, int index,
                    const ComponentDigests* verified) {
    const ImageEntry entry = image_entry(run.header, index);
    WriteJob& job = run.jobs[index];
    print_job(job, index);

    flash::progress::begin(job.name, job.size);
    const uint8_t* expected = verified != nullptr ? verified->digest[index] : nullptr;
    // uboot has no second copy: it is written only from the checked bytes in memory.
    if (run.target[index] == kPartUboot) {
        const int result = update::write_boot_loader(image, job, entry.crc32, expected, &run.table);
        flash::progress::end();
        return result == 0 ? 0 : result | kComponentBit[index];
    }
    // Freeing the page cache first leaves the camera's little memory to the copy, and
    // makes the read-back come from flash rather than from cached pages.
    drop_page_cache();
    uint8_t written[kDigestSize];
    int result = nand_flash_write_file(image, &job, expected != nullptr ? written : nullptr);
    if (result != 0) {
        result |= codes::kWriterBit;
    } else if (expected != nullptr && memcmp(written, expected, kDigestSize) != 0) {
        // The image changed after its signature was checked: what was written is not
        // what was signed. It fails as a read-back would, and nothing is recorded.
        fputs("Check written data digest failed. \n", stderr);
        result = codes::kCrcMismatch;
    } else {
        drop_page_cache();
        result = nand_flash_verify_file(&job, entry.crc32, &run.table);
    }
    // After a failure the line ends as it stands.
    flash::progress::end();
    return result == 0 ? 0 : result | kComponentBit[index];
}

// Everything that can be checked before the first erase, for every component the run
// writes: its partition's device is its own (/proc/mtd), its CRC-32 matches the header
// (the image check passes over entries without a name, which are written all the same;
// of a signed image the signature check's CRC-32), and its write can succeed
// (update::preflight). 0, or the run's code after the message: kPtbFailed,
// kVerifyFailed, or the composed code the writer would have returned.
int check_before_erase(const image::Handle& image, const UpdateRun& run,
                       const ComponentDigests* verified) {
    for (int index = kCompBld; index <= kCompBld2; ++index) {
        if (run.selected[index] == 1 &&
            mtd_check_target(run.mtd, run.target[index], run.slot) != 0) {
            return codes::kPtbFailed;
        }
    }
    // A stream's CRC-32s are taken as its bytes pass, on their way to flash.
    for (int index = kCompBld; index <= kCompBld2 && !run.streamed; ++index) {
        const ImageEntry entry = image_entry(run.header, index);
        if (run.selected[index] != 1 || entry.name[0] != '\0') {
            continue;
        }
        uint32_t crc = verified != nullptr ? verified->crc32[index] : 0;
        if ((verified == nullptr && image_entry_crc(image, entry, &crc) != 0) ||
            crc != entry.crc32) {
            fprintf(stderr, "check_img_crc %s failed\n", kComponentNames[index]);
            // Worded as the camera has always printed it: callers and the field match this text.
            fputs("Verify update firmware faild!\n", stderr);
            return codes::kVerifyFailed;
        }
    }
    for (int index = kCompBld; index <= kCompBld2; ++index) {
        if (run.selected[index] != 1) {
            continue;
        }
        if (int code = update::preflight(image, run.jobs[index]); code != 0) {
            return code | codes::kWriterBit | kComponentBit[index];
        }
    }
    return 0;
}

// The environment the run leaves, worked out before the first erase, set by set in the
// order the run saves them: the records of the slot removed (with a pending install's
// mark), each component's record stored, then the boot texts with a trial's variables
// (run.trial, kept for the final save), or for a stream the mark of its install
// (run.mark, kept for its final save with the records). A set that would find no room, or
// a fallback command the stored boot texts cannot make, refuses the run now, with the
// messages and the code it would have ended with after writing: codes::kRecordFailed with
// the component's bit, or kFinalSaveFailed. 0 when all of them can be saved.
int check_final_environment(UpdateRun& run) {
    // Sets of a record's save that are no component's: a removal, a stream's mark.
    constexpr int kNoComponent = -1;
    constexpr int kFinalSave = -2;
    EnvAssignment sets[3 + kComponentCount + 2 + sizeof run.trial.vars / sizeof run.trial.vars[0]];
    int owner[sizeof sets / sizeof sets[0]];
    char records[kComponentCount][kRecordTextSize];
    size_t count = 0;
    for (int index : {int(kCompKer), int(kCompFs)}) {
        const char* name = kPartitionNames[run.target[index]];
        if (run.selected[index] == 1 && hs_getenv(name) != nullptr) {
            owner[count] = kNoComponent;
            sets[count++] = {name, nullptr};
        }
    }
    const size_t before_mark = count;
    install_mark_drop(sets, &count);
    for (size_t i = before_mark; i < count; ++i) {
        owner[i] = kNoComponent;
    }
    PartitionTable installed = run.table;
    for (int index = kCompBld; index <= kCompBld2; ++index) {
        if (run.selected[index] != 1) {
            continue;
        }
        const PartitionRecord record = update::job_record(run.jobs[index], run.target[index]);
        installed.records[run.target[index]] = record;
        format_part_record(&record, records[index]);
        owner[count] = index;
        sets[count++] = {kPartitionNames[run.target[index]], records[index]};
    }
    if (run.streamed) {
        // A stream's last save is its records' with the mark of its install: it switches
        // no boot text.
        install_mark_text(installed, run.slot == 1 ? 2 : 1, run.mark);
        owner[count] = kNoComponent;
        sets[count++] = {kInstallMark, run.mark};
    } else {
        if (boot_trial_start(run.slot, &run.trial) != 0) {
            fputs(kFinalSaveMessage, stderr);
            return codes::kFinalSaveFailed;
        }
        if (run.table.bootargs[0] != '\0') {
            owner[count] = kFinalSave;
            sets[count++] = {"bootargs", run.table.bootargs};
        }
        if (run.table.bootcmd[0] != '\0') {
            owner[count] = kFinalSave;
            sets[count++] = {"bootcmd", run.table.bootcmd};
        }
        for (size_t i = 0; i < run.trial.count; ++i) {
            owner[count] = kFinalSave;
            sets[count++] = run.trial.vars[i];
        }
    }
    const size_t fit = env::sets_that_fit(sets, count);
    if (fit == count) {
        return 0;
    }
    if (owner[fit] == kFinalSave) {
        fputs(kFinalSaveMessage, stderr);
        return codes::kFinalSaveFailed;
    }
    // The read-back's wording: the set is a record's save (a removal needs no room).
    fputs(kRecordSaveMessage, stderr);
    return codes::kRecordFailed | (owner[fit] >= 0 ? kComponentBit[owner[fit]] : 0);
}

// The records of the slot about to be written go before its partitions are erased, in one
// save: a run that fails or is cut from here on leaves that slot without records, and the
// switch (-S) refuses it instead of booting a half-written slot its old records describe.
// The boot loader keeps its record, so that a failed write of it can be tried again while
// the camera still runs. No save when the slot has no record to lose.
int remove_slot_records(const UpdateRun& run) {
    EnvAssignment removed[3];
    size_t count = 0;
    for (int index : {int(kCompKer), int(kCompFs)}) {
        const char* name = kPartitionNames[run.target[index]];
        if (run.selected[index] == 1 && hs_getenv(name) != nullptr) {
            removed[count++] = {name, nullptr};
        }
    }
    // A pending install, of this slot or of none that is still there, is no longer one.
    install_mark_drop(removed, &count);
    if (count > 0 && env::set_many(removed, count) != 0) {
        // Spelt as the run's other messages ("faild"): callers match this text.
        fputs("remove old slot records faild!\n", stderr);
        return codes::kPtbFailed;
    }
    return 0;
}

}  // namespace update::detail

namespace update {

int extract_config(const image::Handle& image, const ComponentDigests* verified) {
    UpgradeImageHeader header;
    if (image_get_header_info(image, &header) != 0) {
        return codes::kFailed;
    }
    for (int i = 0; i < kComponentCount; ++i) {
        ImageEntry entry = image_entry(header, i);
        if (!entry.present() || strcmp(entry.name, kComponentNames[kCompTool]) != 0) {
            continue;
        }
        printf("Create file: %s \n", detail::kConfigFile);
        if (image_extract_data(image.fd(), detail::kConfigFile, entry.offset, entry.size,
                               verified != nullptr ? verified->digest[i] : nullptr) != 0) {
            perror("Read tool failed!!!!");
            return codes::kFailed;
        }
    }
    return 0;
}

}  // namespace update

namespace update::detail {

// The image's checks before anything else: every component's CRC-32 (of a signed image
// the signature check's) and the header. 0, or the run's code after the messages.
int check_image(const image::Handle& image, UpdateRun& run, const ComponentDigests* verified) {
    printf("Verify image %s \n", image.path());
    if (run.streamed) {
        // The stream's CRC-32s are checked as its components pass (its layout was checked
        // before the gate, update::check_stream_layout).
        run.header = image.header();
        return 0;
    }
    // The messages of this step keep the camera's wording ("faild"): callers and the field
    // match them.
    if (check_img_crc(image, verified) != 0) {
        fputs("Verify update firmware faild!\n", stderr);
        return codes::kVerifyFailed;
    }
    if (image_get_header_info(image, &run.header) != 0) {
        fputs("image_get_header_info faild!\n", stderr);
        return codes::kFailed;
    }
    return 0;
}

// The partition records, the boot texts and the MTD table the run edits and writes by.
// 0, or codes::kPtbFailed after the messages.
int read_tables(UpdateRun& run) {
    // The messages of this step keep the camera's wording ("faild"): callers and the field
    // match them.
    puts("Get old ptb information!");
    if (flprog_get_part_table(&run.table) < 0) {
        fputs("flprog_get_part_table faild!\n", stderr);
        return codes::kPtbFailed;
    }
    // A boot text longer than its field cannot be saved back at the end: refuse it now,
    // before any partition is written for a switch that could not happen.
    if (boot::check_boot_texts(&run.table) != 0) {
        return codes::kPtbFailed;
    }
    puts("Get mtd device information!");
    if (get_mtd_info(run.mtd) != 0) {
        fputs("get_mtd_info faild!\n", stderr);
        return codes::kPtbFailed;
    }
    return 0;
}

// The run up to its first erase, writing nothing: the image's checks, the tables, the
// boot texts, the components to write, the checks of their targets and of the environment
// the run leaves. 0 when the run may
// go on to erase, else the run's code after its message.
int run_until_erase(const image::Handle& image, UpdateRun& run, const ComponentDigests* verified) {
    run.slot = get_running_slot();

    puts("\n\nstart UPFW_run_update\n");
    int result = check_image(image, run, verified);
    if (result != 0) {
        return result;
    }
    result = read_tables(run);
    if (result != 0) {
        return result;
    }
    result = update::edit_boot_texts(&run.table, run.slot);
    if (result != 0) {
        return result;
    }
    result = select_components(run);
    if (result != 0) {
        return result;
    }
    result = check_before_erase(image, run, verified);
    if (result != 0) {
        return result;
    }
    return check_final_environment(run);
}

}  // namespace update::detail

using update::detail::UpdateRun;

int update::check_update(const image::Handle& image, const ComponentDigests* verified) {
    UpdateRun run;
    return run_until_erase(image, run, verified);
}

int UPFW_run_update(const image::Handle& image, const ComponentDigests* verified) {
    using namespace update::detail;
    UpdateRun run;
    int result = run_until_erase(image, run, verified);
    if (result != 0) {
        return result;
    }
    // The configuration blob is the new firmware's: only a run that has passed every check
    // before its first erase replaces the one the running firmware uses.
    make_directory_path(kConfigDir);
    if (update::extract_config(image, verified) != 0) {
        return codes::kFailed;
    }

    result = remove_slot_records(run);
    if (result != 0) {
        return result;
    }

    for (int index = kCompBld; index <= kCompBld2; ++index) {
        if (run.selected[index] != 1) {
            continue;
        }
        result = write_component(image, run, index, verified);
        if (result != 0) {
            return result;
        }
    }

    // On a boot loader that counts boots the same save starts a trial of the new slot, with
    // the running slot as the fallback (run.trial, made before the first erase).
    if (flprog_set_boot_args(&run.table, &run.trial) < 0) {
        fputs(kFinalSaveMessage, stderr);
        return codes::kFinalSaveFailed;
    }
    puts("\n\n end UPFW_run_update \n");
    return 0;
}
