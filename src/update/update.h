// The update run, the NAND component writer and the read-back verification.
#pragma once

#include <cstdint>

#include "boot/boot.h"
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
int UPFW_run_update(const image::Handle& image);

// Two steps of the run, on their own so that they can be tested and fuzzed alone.
// Copies every present "tool" component of the image to "/mnt/nand/riz2/FYI_config.bin".
// 0, or -1 after a reported failure.
int update_extract_config(const image::Handle& image);
// Points bootargs and bootcmd at the slot that is not `running` and drops a " ip="
// parameter, in memory, with the run's messages. 0, or the run's code (-4, -10).
int update_edit_boot_texts(PartitionTable* table, Slot running);
// Erases job's partition and copies the component from the image into its good blocks.
// 0, or a writer code from 1 to 11 after its message.
int nand_flash_write_file(const image::Handle& image, const WriteJob* job);
int nand_flash_verify_file(const WriteJob* job, uint32_t expected_crc, PartitionTable* table);
int drop_page_cache();
int make_directory_path(const char* path);
int is_directory(const char* path);
