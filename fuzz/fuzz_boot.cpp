// Partition records and boot texts from the environment: the table read, then the slot
// edits and the " ip=" removal of an update run.
//
// Input: three texts separated by NUL bytes: a record value (stored as "ker1"),
// "bootargs" and "bootcmd".
#include <cstddef>
#include <cstdint>
#include <string>

#include "boot/boot.h"
#include "boot/boot_text.h"
#include "env/env.h"
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool loaded = [] {
        fuzz::camera_root();
        return hs_env_load() == 0;
    }();
    if (!loaded) {
        return 0;
    }
    std::string texts[3];
    size_t field = 0;
    for (size_t i = 0; i < size && field < 3; ++i) {
        if (data[i] == 0) {
            ++field;
        } else {
            texts[field].push_back(char(data[i]));
        }
    }

    PartitionRecord record{};
    flprog_parse_part_record(texts[0].c_str(), &record);

    const EnvAssignment vars[] = {
        {"ker1", texts[0].c_str()}, {"bootargs", texts[1].c_str()}, {"bootcmd", texts[2].c_str()}};
    if (hs_setenv_many(vars, 3) != 0) {
        return 0;
    }
    PartitionTable table;
    flprog_get_part_table(&table);
    for (char digit : {'1', '2'}) {
        PartitionTable edited = table;
        boot_text_set_digit(edited.bootargs, "=fs", digit);
        boot_text_set_digit(edited.bootcmd, "ker", digit);
        boot_text_remove_ip(edited.bootargs);
    }
    fuzz::reset_journal();
    return 0;
}
