// The streaming install (--stream): the image read from standard input once, front to
// back, and installed into the slot that is not running, without a switch. The checks up
// to the first erase, the writer, the read-back and the records are the update run's; what
// differs is that each component is taken as it arrives. The kernel and the file system
// go to flash while their CRC-32 (and, with a key, their digest) is computed on the bytes
// written; the boot loaders and the configuration blob wait in memory; nothing is
// recorded, extracted or written to uboot before the whole stream has verified.
#include <cstdio>
#include <cstring>

#include "common/bytes.h"
#include "common/crc32.h"
#include "common/text.h"
#include "delta/delta_image.h"
#include "delta/slot_base.h"
#include "env/env.h"
#include "flash/progress.h"
#include "image/stream.h"
#include "platform/fresh_file.h"
#include "platform/sys.h"
#include "platform/unique_fd.h"
#include "sign/sign.h"
#include "update/rebuilt.h"
#include "update/run_steps.h"
#include "update/update.h"

namespace {

// A configuration blob, which the run extracts: a present component named "tool".
bool is_config(const ImageEntry& entry) {
    return entry.present() && strcmp(entry.name, kComponentNames[kCompTool]) == 0;
}

}  // namespace

int update::check_stream_layout(const UpgradeImageHeader& header) {
    uint64_t end = kImageHeaderSize;
    int before = -1;
    for (int index = 0; index < kComponentCount; ++index) {
        const ImageEntry entry = image_entry(header, index);
        if (!entry.present()) {
            continue;
        }
        if (entry.offset < end) {
            fprintf(stderr,
                    "Error: %s at 0x%08X begins before the end of %s (0x%08llX): a stream is "
                    "read in one pass, its components must follow each other: nothing "
                    "written\n",
                    kComponentNames[index], entry.offset,
                    before < 0 ? "the header" : kComponentNames[before],
                    static_cast<unsigned long long>(end));
            return codes::kStreamRefused;
        }
        end = uint64_t(entry.offset) + entry.size;
        before = index;
    }
    for (int index = 0; index < kComponentCount; ++index) {
        const ImageEntry entry = image_entry(header, index);
        if (is_config(entry) && entry.size > detail::kStreamConfigMax) {
            fprintf(stderr,
                    "Error: the configuration blob of %u bytes is larger than the %u a stream "
                    "holds: nothing written\n",
                    entry.size, detail::kStreamConfigMax);
            return codes::kStreamRefused;
        }
    }
    return 0;
}

namespace {

using namespace update::detail;

// What the stream gave of each present component: its CRC-32 and digest, and the bytes
// of those held in memory (the boot loaders to write and the configuration blob).
struct Arrived {
    ComponentDigests sums{};
    Bytes held[kComponentCount];
};

// A delta image's: its header, and the bases its deltas are read against (the running
// slot's kernel and file system, checked before the first erase).
struct DeltaRun {
    delta::DeltaHeader header{};
    delta::SlotBase ker;
    delta::SlotBase fs;
    delta::SlotBase& base(int index) { return index == kCompKer ? ker : fs; }
};

// The report of a stream that ended, or failed, before the end of what (a component's
// name, or "the gap before NAME"). codes::kStreamCut.
int stream_cut(const image::Stream& stream, ssize_t got, const char* what, const char* name) {
    if (got < 0) {
        perror("read standard input");
    }
    fprintf(stderr, "Error: standard input %s at byte %llu, inside %s%s: nothing recorded\n",
            got < 0 ? "failed" : "ended", static_cast<unsigned long long>(stream.position()), what,
            name);
    return codes::kStreamCut;
}

// The CRC-32 taken of a component against its header entry, in the words of the image's
// CRC check. 0, or codes::kVerifyFailed after them.
int check_crc(int index, const ImageEntry& entry, uint32_t crc) {
    if (crc == entry.crc32) {
        return 0;
    }
    fprintf(stderr, "check_img_crc %s failed\n", kComponentNames[index]);
    // Worded as the camera has always printed it: callers and the field match this text.
    fputs("Verify update firmware faild!\n", stderr);
    return codes::kVerifyFailed;
}

// A kernel or file system, written as it arrives. 0, or the run's code.
int write_arriving(image::Stream& stream, UpdateRun& run, int index, bool digest, Arrived& arrived,
                   DeltaRun* delta) {
    const ImageEntry entry = image_entry(run.header, index);
    WriteJob& job = run.jobs[index];
    print_job(job, index);
    flash::progress::begin(job.name, job.size);
    // Freeing the page cache first leaves the camera's little memory to the copy.
    drop_page_cache();
    update::WrittenSums sums;
    sums.crc_on = true;
    sums.digest_on = digest;
    int result = 0;
    if (delta != nullptr && delta->header.carried[index] == delta::Carried::kDelta) {
        update::Rebuilt rebuilt(stream, delta->header.length[index], delta->base(index), entry.size,
                                kComponentNames[index]);
        result = update::write_rebuilt(rebuilt, job, &sums);
        if (result == 0 && rebuilt.finish() != 0) {
            result = codes::kImageReadFailed;
        }
    } else {
        result = update::write_stream(stream, job, &sums);
    }
    flash::progress::end();
    if (result != 0) {
        return result | codes::kWriterBit | kComponentBit[index];
    }
    memcpy(arrived.sums.digest[index], sums.digest, kDigestSize);
    arrived.sums.crc32[index] = sums.crc32;
    return check_crc(index, entry, sums.crc32);
}

// A component that is not written as it arrives: held in memory when it is kept for
// later (a boot loader to write, the configuration blob), else passed over; its sums
// taken either way. 0, or the run's code.
int take_arriving(image::Stream& stream, const UpdateRun& run, int index, bool keep,
                  Arrived& arrived) {
    const ImageEntry entry = image_entry(run.header, index);
    Digest digest;
    uint32_t crc = 0;
    uint8_t* into = nullptr;
    if (keep) {
        arrived.held[index] = allocate_bytes(entry.size);
        into = arrived.held[index].get();
        if (into == nullptr) {
            fprintf(stderr, "Error: not enough memory to hold %s: nothing recorded\n",
                    kComponentNames[index]);
            return codes::kStreamCut;
        }
    }
    for (uint32_t done = 0; done < entry.size;) {
        const uint32_t left = entry.size - done;
        const size_t want = left < image::kPieceSize ? left : image::kPieceSize;
        uint8_t* at = keep ? into + done : image::piece_buffer();
        const ssize_t got = stream.read(at, want);
        if (got != ssize_t(want)) {
            return stream_cut(stream, got, "", kComponentNames[index]);
        }
        digest.update(at, want);
        crc = crc32_update(crc, at, want);
        done += uint32_t(want);
    }
    digest.final(arrived.sums.digest[index]);
    arrived.sums.crc32[index] = crc;
    // The image's CRC check passes over entries without a name, which are written all the
    // same: those the run writes are checked.
    if (entry.name[0] == '\0' && run.selected[index] != 1) {
        return 0;
    }
    return check_crc(index, entry, crc);
}

// Reads the whole stream: each present component in turn, the bytes between them passed
// over. 0 with every component's sums in arrived, or the run's code.
int read_stream(image::Stream& stream, UpdateRun& run, bool digest, Arrived& arrived,
                DeltaRun* delta) {
    for (int index = 0; index < kComponentCount; ++index) {
        const ImageEntry entry = image_entry(run.header, index);
        if (!entry.present()) {
            continue;
        }
        // A delta image carries its components one after the other, without gaps.
        const uint64_t gap = delta != nullptr ? 0 : entry.offset - stream.position();
        if (const int64_t got = stream.skip(gap); got != int64_t(gap)) {
            return stream_cut(stream, got < 0 ? -1 : 0, "the bytes before ",
                              kComponentNames[index]);
        }
        const bool written = run.selected[index] == 1 && run.target[index] != kPartUboot;
        const bool keep = (run.selected[index] == 1 && !written) || is_config(entry);
        const int result = written ? write_arriving(stream, run, index, digest, arrived, delta)
                                   : take_arriving(stream, run, index, keep, arrived);
        if (result != 0) {
            return result;
        }
    }
    // The rest is read to the end, where a signed image has its trailer.
    for (;;) {
        const int64_t got = stream.skip(image::kPieceSize);
        if (got < 0) {
            return stream_cut(stream, -1, "", "the bytes after the last component");
        }
        if (got < int64_t(image::kPieceSize)) {
            return 0;
        }
    }
}

// The configuration blob held in memory, into its file. 0, or codes::kFailed after the
// message.
int extract_held_config(const UpdateRun& run, const Arrived& arrived) {
    make_directory_path(kConfigDir);
    for (int index = 0; index < kComponentCount; ++index) {
        const ImageEntry entry = image_entry(run.header, index);
        if (!is_config(entry)) {
            continue;
        }
        printf("Create file: %s \n", kConfigFile);
        const int fd = create_fresh_file(kConfigFile, 0666);
        UniqueFd guard(fd);
        if (fd < 0 ||
            sys::write(fd, arrived.held[index].get(), entry.size) != ssize_t(entry.size)) {
            // The extraction's wording: callers match it.
            perror("Read tool failed!!!!");
            return codes::kFailed;
        }
    }
    return 0;
}

// After the stream verified: the kernel and file system read back against the header's
// CRC-32s, the configuration blob extracted, the boot loaders written from memory, then
// the records and the install's mark in one save. 0, or the run's code.
int finish_install(UpdateRun& run, const Arrived& arrived) {
    for (int index : {int(kCompKer), int(kCompFs)}) {
        const WriteJob& job = run.jobs[index];
        flash::progress::begin_read_back(job.name, job.size);
        drop_page_cache();
        const int result = update::read_back(job, image_entry(run.header, index).crc32);
        flash::progress::end();
        if (result != 0) {
            return result | kComponentBit[index];
        }
    }
    if (extract_held_config(run, arrived) != 0) {
        return codes::kFailed;
    }
    for (int index : {int(kCompBld), int(kCompBld2)}) {
        if (run.selected[index] != 1) {
            continue;
        }
        const WriteJob& job = run.jobs[index];
        print_job(job, index);
        flash::progress::begin(job.name, job.size);
        drop_page_cache();
        const int result = update::place_boot_loader(arrived.held[index].get(), job,
                                                     image_entry(run.header, index).crc32);
        flash::progress::end();
        if (result != 0) {
            return result | kComponentBit[index];
        }
    }
    EnvAssignment sets[kComponentCount + 1];
    char records[kComponentCount][kRecordTextSize];
    size_t count = 0;
    for (int index = kCompBld; index <= kCompBld2; ++index) {
        if (run.selected[index] != 1) {
            continue;
        }
        PartitionRecord& record = run.table.records[run.target[index]];
        record = update::job_record(run.jobs[index], run.target[index]);
        format_part_record(&record, records[index]);
        sets[count++] = {kPartitionNames[run.target[index]], records[index]};
    }
    sets[count++] = {kInstallMark, run.mark};
    if (env::set_many(sets, count) != 0) {
        // The read-back's wording for a record that could not be stored.
        fputs(kRecordSaveMessage, stderr);
        return codes::kRecordFailed;
    }
    return 0;
}

// A delta image's header, checked against the image header after it. 0, or
// codes::kStreamRefused after the message.
int read_delta_header(const image::Handle& image, DeltaRun& delta) {
    const char* why = "";
    if (delta::decode_delta_header(image.delta_header(), image.header(), &delta.header, &why) !=
        0) {
        fprintf(stderr,
                "Error: standard input is a delta image that does not hold together "
                "(%s): nothing written\n",
                why);
        return codes::kStreamRefused;
    }
    return 0;
}

// Before the first erase: the running slot must hold the base of each component the
// delta image carries as a delta, as its records name it (version and size) and as its
// partition reads (the base's CRC-32), where the decoder will then read it. 0, or
// codes::kDeltaBase after the message.
int check_delta_base(const UpdateRun& run, DeltaRun& delta) {
    for (int index : {int(kCompKer), int(kCompFs)}) {
        if (delta.header.carried[index] != delta::Carried::kDelta) {
            continue;
        }
        const delta::BaseEntry& want = delta::base_entry(delta.header, index);
        const int part = index == kCompKer ? slot_kernel(run.slot) : slot_file_system(run.slot);
        const PartitionRecord& record = run.table.records[part];
        const char* name = kPartitionNames[part];
        if (record.version != want.version || record.size != want.size) {
            fprintf(stderr,
                    "Error: the running slot's %s is %u.%u.%u.%u of %u bytes, not the delta's "
                    "base %u.%u.%u.%u of %u bytes: send the full image: nothing written\n",
                    name, ver_cpu(record.version), ver_major(record.version),
                    ver_minor(record.version), ver_build(record.version), record.size,
                    ver_cpu(want.version), ver_major(want.version), ver_minor(want.version),
                    ver_build(want.version), want.size);
            return codes::kDeltaBase;
        }
        char node[sizeof run.mtd[part].dev + 1] = {};
        memcpy(node, run.mtd[part].dev, sizeof run.mtd[part].dev);
        if (delta.base(index).open(node, want.size) != delta::SlotBase::Opened::kYes) {
            perror("read base");
            fprintf(stderr,
                    "Error: the running slot's %s cannot be read as the delta's base: send the "
                    "full image: nothing written\n",
                    name);
            return codes::kDeltaBase;
        }
        if (delta.base(index).crc32() != want.crc32) {
            fprintf(stderr,
                    "Error: the running slot's %s does not hold the delta's base (CRC-32 "
                    "0x%08x, the base's 0x%08x): send the full image: nothing written\n",
                    name, delta.base(index).crc32(), want.crc32);
            return codes::kDeltaBase;
        }
    }
    return 0;
}

// Where the stream stands in terms of the image it rebuilds: the bytes of a delta image
// differ from the image's by its delta header and by each delta's length against its
// component's size. The signature trailer names the image's length.
uint64_t image_position(const image::Stream& stream, const UpdateRun& run, const DeltaRun* delta) {
    if (delta == nullptr) {
        return stream.position();
    }
    int64_t shift = -int64_t(delta::kDeltaHeaderSize);
    for (int index = 0; index < kComponentCount; ++index) {
        if (delta->header.carried[index] == delta::Carried::kDelta) {
            shift += int64_t(image_entry(run.header, index).size) - delta->header.length[index];
        }
    }
    return uint64_t(int64_t(stream.position()) + shift);
}

}  // namespace

int UPFW_run_stream(image::Stream& stream, const image::Handle& image, const KeyRing& ring,
                    char* result_text, size_t cap) {
    UpdateRun run;
    run.streamed = true;
    // A delta image's state on the stack: the bases' page caches are a few pages each.
    DeltaRun delta_run;
    DeltaRun* delta = image.delta_header() != nullptr ? &delta_run : nullptr;
    if (delta != nullptr) {
        if (const int refused = read_delta_header(image, *delta); refused != 0) {
            return refused;
        }
    }
    int result = run_until_erase(image, run, nullptr);
    if (result == 0 && delta != nullptr) {
        result = check_delta_base(run, *delta);
    }
    if (result != 0) {
        return result;
    }
    result = remove_slot_records(run);
    if (result != 0) {
        return result;
    }
    Arrived arrived;
    result = read_stream(stream, run, ring.count > 0, arrived, delta);
    if (result != 0) {
        return result;
    }
    if (ring.count > 0) {
        result = sign_verify_stream(stream.tail(), stream.tail_size(),
                                    image_position(stream, run, delta), run.header, arrived.sums,
                                    image.path(), ring, result_text, cap);
        if (result != 0) {
            return result;
        }
    }
    result = finish_install(run, arrived);
    if (result != 0) {
        return result;
    }
    const Slot slot = run.slot == 1 ? 2 : 1;
    printf("Slot %d holds the verified install: update --activate boots it next\n", slot);
    puts("\n\n end UPFW_run_stream \n");
    return 0;
}
