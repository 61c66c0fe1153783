#include "boot/install_mark.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

void install_mark_text(const PartitionTable& table, Slot slot, char (&text)[kInstallMarkSize]) {
    char ker[kRecordTextSize];
    char fs[kRecordTextSize];
    format_part_record(&table.records[slot_kernel(slot)], ker);
    format_part_record(&table.records[slot_file_system(slot)], fs);
    snprintf(text, sizeof text, "%d\t%s\t%s", int(slot), ker, fs);
}

Slot install_mark_slot(const PartitionTable& table) {
    const char* mark = hs_getenv(kInstallMark);
    if (mark == nullptr) {
        return 0;
    }
    for (Slot slot : {1, 2}) {
        const int ker = slot_kernel(slot);
        const int fs = slot_file_system(slot);
        if (table.records[ker].name[0] == '\0' || table.records[fs].name[0] == '\0') {
            continue;
        }
        char text[kInstallMarkSize];
        install_mark_text(table, slot, text);
        if (strcmp(mark, text) == 0) {
            return slot;
        }
    }
    return -1;
}

void install_mark_drop(EnvAssignment* vars, size_t* count) {
    if (hs_getenv(kInstallMark) != nullptr) {
        vars[(*count)++] = {kInstallMark, nullptr};
    }
}
