// Partition records and boot texts from the environment: the table read, then the slot
// edits and the " ip=" removal as the update run makes them.
//
// Input: byte 0 picks the partition whose record gets the first text (its low nibble,
// modulo the 11 partitions) and the running slot the edits assume (bit 4: slot 2); then
// three texts separated by NUL bytes: that record's value, "bootargs" and "bootcmd".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "boot/boot_text.h"
#include "boot/part_record.h"
#include "common/text.h"
#include "env/env.h"
#include "harness.h"
#include "update/update.h"

namespace {

// A field that lost its terminator would make the next save or print run past it.
void require_terminated(const char (&text)[kBootTextSize]) {
    if (text_len(text, kBootTextSize) >= kBootTextSize) {
        abort();
    }
}

// The run's own edit; afterwards both texts must still be terminated, both must name the
// other slot wholly, and a removed " ip=" must have made bootargs shorter.
void edit_like_the_run(PartitionTable table, Slot slot) {
    const size_t before = text_len(table.bootargs, kBootTextSize);
    const bool had_ip = text_find(table.bootargs, kBootTextSize, " ip=") != nullptr;
    const int result = update::edit_boot_texts(&table, slot);
    require_terminated(table.bootargs);
    require_terminated(table.bootcmd);
    if (result == 0) {
        const int other = slot == 2 ? 1 : 2;
        if (boot_text_kernel_slot(table.bootcmd) != other ||
            boot_text_rootfs_slot(table.bootargs) != other) {
            abort();
        }
        if (had_ip && text_len(table.bootargs, kBootTextSize) > before) {
            abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Every input sets all the records and both texts, so that no value of an earlier
    // input stays behind: a reproducer then fails on its own.
    static std::string stock[kPartitionCount];
    static const bool loaded = [] {
        fuzz::camera_root();
        if (hs_env_load() != 0) {
            return false;
        }
        for (int i = 0; i < kPartitionCount; ++i) {
            const char* value = hs_getenv(kPartitionNames[i]);
            stock[i] = value != nullptr ? value : "name:";
        }
        return true;
    }();
    if (!loaded || size < 1) {
        return 0;
    }
    const int partition = (data[0] & 0x0F) % kPartitionCount;
    const Slot slot = (data[0] & 0x10) != 0 ? 2 : 1;
    std::string texts[3];
    size_t field = 0;
    for (size_t i = 1; i < size && field < 3; ++i) {
        if (data[i] == 0) {
            ++field;
        } else {
            texts[field].push_back(char(data[i]));
        }
    }

    PartitionRecord record{};
    boot::parse_part_record(texts[0].c_str(), &record);
    if (text_len(record.name, sizeof record.name) >= sizeof record.name) {
        abort();
    }

    EnvAssignment vars[kPartitionCount + 2];
    for (int i = 0; i < kPartitionCount; ++i) {
        vars[i] = {kPartitionNames[i], i == partition ? texts[0].c_str() : stock[i].c_str()};
    }
    vars[kPartitionCount] = {"bootargs", texts[1].c_str()};
    vars[kPartitionCount + 1] = {"bootcmd", texts[2].c_str()};
    if (env::set_many(vars, kPartitionCount + 2) != 0) {
        return 0;
    }
    PartitionTable table;
    flprog_get_part_table(&table);
    require_terminated(table.bootargs);
    require_terminated(table.bootcmd);
    // The run refuses a cut text before it edits anything.
    if (boot::check_boot_texts(&table) == 0) {
        edit_like_the_run(table, slot);
    }

    // The same edits straight on fields filled to their last byte, which the environment
    // can only reach with a cut text.
    PartitionTable full{};
    for (size_t i = 0; i + 1 < kBootTextSize; ++i) {
        full.bootargs[i] = texts[1].empty() ? 'a' : texts[1][i % texts[1].size()];
        full.bootcmd[i] = texts[2].empty() ? 'b' : texts[2][i % texts[2].size()];
    }
    edit_like_the_run(full, slot);
    fuzz::reset_journal();
    return 0;
}
