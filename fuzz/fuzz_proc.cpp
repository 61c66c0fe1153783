// Kernel files the tool parses: /proc/mtd lines for the device nodes and /proc/cmdline
// for the running slot. The same bytes serve as both.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "boot/boot_slot.h"
#include "boot/mtd_info.h"
#include "common/text.h"
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::put_file("/proc/mtd", data, size);
    fuzz::put_file("/proc/cmdline", data, size);
    MtdPartitionInfo info[kPartitionCount];
    if (get_mtd_info(info) == 0) {
        for (const MtdPartitionInfo& one : info) {
            if (text_len(one.dev, sizeof one.dev) >= sizeof one.dev ||
                text_len(one.name, sizeof one.name) >= sizeof one.name) {
                abort();
            }
        }
    }
    const Slot slot = get_running_slot();
    if (slot != 1 && slot != 2 && slot != -1) {
        abort();
    }
    fuzz::reset_journal();
    return 0;
}
