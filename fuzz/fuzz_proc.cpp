// Kernel files the tool parses: /proc/mtd lines for the device nodes and /proc/cmdline
// for the running slot. The same bytes serve as both.
#include <cstddef>
#include <cstdint>

#include "boot/boot.h"
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::put_file("/proc/mtd", data, size);
    fuzz::put_file("/proc/cmdline", data, size);
    MtdPartitionInfo info[kPartitionCount];
    get_mtd_info(info);
    get_running_slot();
    fuzz::reset_journal();
    return 0;
}
