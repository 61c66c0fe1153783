// The steps of an update run that -u (update_run.cpp) and --stream (stream_run.cpp)
// share: the state of one run, the checks up to the first erase, the removal of the
// slot's records, the job's listing.
#pragma once

#include <cstdint>

#include "boot/install_mark.h"
#include "boot/mtd_info.h"
#include "boot/part_record.h"
#include "boot/trial.h"
#include "common/digest.h"
#include "common/result_codes.h"
#include "image/image_file.h"
#include "update/update.h"

namespace update::detail {

inline constexpr const char* kConfigDir = "/mnt/nand/riz2";
inline constexpr const char* kConfigFile = "/mnt/nand/riz2/FYI_config.bin";
// The largest configuration blob a stream holds in memory until it has verified: the
// blob is a few KiB of settings.
constexpr uint32_t kStreamConfigMax = 1024 * 1024;

// The messages of a failed save, worded (double blanks included) as the camera has always
// printed them: callers and the field match these texts. A record's save, and the final
// save of the boot texts.
inline constexpr const char* kRecordSaveMessage = "set firmware info  faild!\n";
inline constexpr const char* kFinalSaveMessage = "set boot args  faild!\n";

// The bit the run adds to a component's writer or read-back code, per ComponentIndex.
inline constexpr int kComponentBit[kComponentCount] = {
    0, codes::kBootLoaderBit, codes::kKernelBit, codes::kFileSystemBit, 0, codes::kBootLoaderBit};

struct UpdateRun {
    Slot slot = -1;
    // The image comes from a stream (--stream): read once, front to back, and written
    // without a switch of the boot texts.
    bool streamed = false;
    unsigned char selected[kComponentCount] = {};
    UpgradeImageHeader header{};
    PartitionTable table{};
    MtdPartitionInfo mtd[kPartitionCount]{};
    WriteJob jobs[kComponentCount]{};
    int target[kComponentCount] = {};  // the partition a selected component is written to
    // What the final save sets besides the boot texts (a boot-counting trial), worked out
    // before the first erase.
    BootTrialChange trial{};
    // A stream's: the mark of its install, stored with its records (boot/install_mark.h).
    char mark[kInstallMarkSize] = {};
};

// The run up to its first erase, writing nothing (update_run.cpp). 0 when the run may go
// on to erase, else the run's code after its message.
int run_until_erase(const image::Handle& image, UpdateRun& run, const ComponentDigests* verified);
// Removes the records of the slot about to be written (and a pending install's mark) in
// one save. 0, or codes::kPtbFailed after the message.
int remove_slot_records(const UpdateRun& run);
// Lists the job of component index, as the run does before writing it.
void print_job(const WriteJob& job, int index);

}  // namespace update::detail
