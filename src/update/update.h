// The update run, the NAND component writer and the read-back verification.
#pragma once

#include <cstdint>

#include "boot/boot.h"
#include "common/types.h"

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

int UPFW_run_update(const char* path);
int nand_flash_write_file(const char* path, const WriteJob* job);
int nand_flash_verify_file(const WriteJob* job, uint32_t expected_crc, PartitionTable* table);
int drop_page_cache();
int make_directory_path(const char* path);
int is_directory(const char* path);
