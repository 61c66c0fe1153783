// The process-wide state of one run: the image path, the request flags and the holders
// that the option scanner fills before each setter call.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kImagePathSize = 128;
inline constexpr char kDefaultImagePath[] = "/dev/shm/updateFM.bin";

struct RunState {
    char image_path[kImagePathSize];
    uint8_t list;
    uint8_t analysis;
    uint8_t update;
    uint8_t check;        // --check: the update's dry run
    char boot_text[512];  // --cmdline, --bootargs, --bootcmd
    char sn[32];
    char pri_file[32];
    uint8_t delay;
    uint8_t auto_boot;
    uint8_t auto_dl;
    uint32_t pri_addr;
};

// The one instance, starting with the default image path and every flag clear.
RunState& run_state();
