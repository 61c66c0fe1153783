// The update run, the NAND component writer and the read-back verification.
#pragma once

#include <cstdint>

#include "boot/part_record.h"
#include "common/digest.h"
#include "common/types.h"
#include "image/image_file.h"
#include "image/image_format.h"

// One component write, built by the update run.
struct WriteJob {
    char dev[32];
    char name[32];
    uint32_t offset;
    uint32_t size;
    uint32_t flag;
    uint32_t addr;
    VersionWord version;
    DateWord date;
    uint32_t pad_last_page;
};

// The whole update run on the opened image: checks it, writes and reads back the selected
// components into the slot that is not running, then saves the switched boot texts. 0, or
// the run's code (negative), a component's composed code, or 18 for a failed final save.
// With the verified digests of a signed image (verified non-null), the configuration blob
// and the writer's copy of each component must have its digest, and the image's CRC check
// takes the CRC-32s the signature check computed.
int UPFW_run_update(const image::Handle& image, const ComponentDigests* verified = nullptr);

struct KeyRing;
namespace image {
class Stream;
}
// The streaming install (--stream) of image, whose header was read from stream: the checks
// of UPFW_run_update up to its first erase, then each component as it arrives (kernel and
// file system written, the others held or passed over, their CRC-32s and, with keys in
// ring, digests taken on the way), the signature at the stream's end, the read-back, the
// configuration blob, the boot loader, and last the records with the mark of a complete
// install (boot/install_mark.h) in one save. The boot texts are not switched (--activate
// does it). 0, or the run's code; a signature refusal's text in result_text (cap bytes).
int UPFW_run_stream(image::Stream& stream, const image::Handle& image, const KeyRing& ring,
                    char* result_text, size_t cap);

// Erases job's partition and copies the component from the image into its good blocks.
// 0, or a writer code (codes::kEraseFailed to kPartlyWritten) after its message. With
// written, the digest of the component bytes it wrote (the 0xFF completing a last page
// left out) is stored there.
int nand_flash_write_file(const image::Handle& image, const WriteJob* job,
                          uint8_t* written = nullptr);
// Reads job's component back from its partition along the writer's walk and compares its
// CRC-32 with expected_crc, and its bytes with the size bytes of expected_bytes when
// given; on a match stores the partition's record in table and in the environment. 0, or
// a read-back code after its message.
int nand_flash_verify_file(const WriteJob* job, uint32_t expected_crc, PartitionTable* table,
                           const uint8_t* expected_bytes = nullptr);
// Frees the page cache and syncs. 0, or -1 after "clean memory failed!".
int drop_page_cache();
// Creates path and every missing folder above it (mode 0775). 0, or -1 when one cannot be
// made or the path does not fit 255 characters.
int make_directory_path(const char* path);
// 1 when path is a folder itself (a link to one is not), else 0.
int is_directory(const char* path);

namespace update {

// The sums of the bytes a write took from its source, the 0xFF completing a last page
// left out: each asked for is filled when the write succeeds.
struct WrittenSums {
    bool digest_on = false;
    bool crc_on = false;
    uint8_t digest[kDigestSize] = {};
    uint32_t crc32 = 0;
};

// The update run up to its first erase, as UPFW_run_update makes it, with its messages,
// writing nothing (the run extracts the configuration blob only after these checks). 0
// when the run would go on to extract and erase, else the code UPFW_run_update returns at
// that point. verified as for UPFW_run_update.
int check_update(const image::Handle& image, const ComponentDigests* verified = nullptr);

// Two steps of the run, on their own so that they can be tested and fuzzed alone.
// Copies every present "tool" component of the image to "/mnt/nand/riz2/FYI_config.bin".
// 0, or -1 after a reported failure.
// With verified (the digests of a signed image), the copy must have the tool's digest.
int extract_config(const image::Handle& image, const ComponentDigests* verified = nullptr);
// The checks of job that need no erase, made before the run's first one: its partition
// opens and has an accepted geometry, the component fits the partition's good blocks, and
// its data lie inside the image. 0, or the code the writer would end with (2 to 11), after
// the writer's own closing message.
int preflight(const image::Handle& image, const WriteJob& job);
// Erases job's partition and writes the component from data (job.size bytes, the image's
// bytes at job.offset) into its good blocks, as nand_flash_write_file writes it from the
// image. 0, or a writer code after its message.
int write_bytes(const uint8_t* data, const WriteJob& job);
// Erases job's partition and writes the component's job.size bytes into its good blocks
// as they are read from stream (which stands at the component's first byte), as
// nand_flash_write_file writes them from the image; with sums, their sums. The stream is
// read an erase block at a time, and only as far as the component goes. 0, or a writer
// code after its message (an early end of the stream as that of an image).
int write_stream(image::Stream& stream, const WriteJob& job, WrittenSums* sums);
class Rebuilt;
// The same writer over the bytes a delta rebuilds (update/rebuilt.h).
int write_rebuilt(Rebuilt& rebuilt, const WriteJob& job, WrittenSums* sums);
// The read-back of nand_flash_verify_file without its record: the component read back
// along the writer's walk, its CRC-32 compared with expected_crc and its bytes with
// expected_bytes when given. 0, or a read-back code after its message.
int read_back(const WriteJob& job, uint32_t expected_crc, const uint8_t* expected_bytes = nullptr);
// The end of nand_flash_verify_file after its read-back: job's record set in table and
// stored in the environment. 0, or codes::kNoRecordName or kRecordFailed after the message.
int store_record(const WriteJob& job, PartitionTable* table);
// The boot loader's bytes (data, job.size of them, checked) into uboot: left as it is when
// it already holds them, else written from them, then read back against them. No record
// is stored. 0, or the code the run composes with the component's bit.
int place_boot_loader(const uint8_t* data, const WriteJob& job, uint32_t expected_crc);
// The boot loader's write (bld or bld2 into uboot, job as the run built it): the
// component is read whole into memory and its CRC-32 (expected_crc) and, for a signed
// image, its digest (expected_digest) checked there; uboot is left as it is when it
// already holds those bytes, else written from them; then read back against them and
// recorded. 0, or the code the run composes with the component's bit (a writer code with
// codes::kWriterBit, or a read-back code), after its message.
int write_boot_loader(const image::Handle& image, const WriteJob& job, uint32_t expected_crc,
                      const uint8_t* expected_digest, PartitionTable* table);
// The record the read-back stores for job's component written to partition (an index of
// kPartitionNames): the partition's name, the component's size, version and date.
PartitionRecord job_record(const WriteJob& job, int partition);
// The layout a stream needs, since it cannot seek: every present component after the
// header and after the one before it in index order, and a configuration blob that memory
// can hold until the stream has verified. 0, or codes::kStreamRefused after the message.
// Checked first, before the gate (which may store the product code).
int check_stream_layout(const UpgradeImageHeader& header);
// --activate: points the next boot at the slot the last complete --stream installed, in
// one save with the boot texts, a trial's variables on a camera that counts boots, and the
// removal of the install's mark. Nothing is written when no install is pending, when it is
// of the running slot, or when the slot changed since (its records differ from the mark).
// 0, or codes::kNoInstall (or the run's code of the boot texts' edit, -4, -10, 18) after
// the message.
int activate_install();
// Points bootargs and bootcmd at the slot that is not `running` and drops a " ip="
// parameter, in memory, with the run's messages. 0, or the run's code (-4, -10).
int edit_boot_texts(PartitionTable* table, Slot running);

}  // namespace update
