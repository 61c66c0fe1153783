// --status: what an update client or an inventory script needs to know, one "key=value" a
// line. The keys and their order are fixed; a record that the environment lacks has no
// lines, nor has boot counting on a camera without it. Read only, like -v.
#include <cstdio>

#include "boot/boot_slot.h"
#include "boot/install_mark.h"
#include "boot/part_record.h"
#include "boot/show.h"
#include "boot/trial.h"
#include "env/env.h"

namespace {

void print_slot(const char* key, Slot slot) {
    if (slot == 1 || slot == 2) {
        printf("%s=%d\n", key, slot);
    } else {
        printf("%s=unknown\n", key);
    }
}

// Environment values may hold any byte but NUL; one that is not printable would break the
// line format, so it is shown as '?'.
void print_text(const char* key, const char* value) {
    printf("%s=", key);
    for (const char* c = value; *c != '\0'; ++c) {
        putchar(*c >= 0x20 && *c < 0x7f ? *c : '?');
    }
    putchar('\n');
}

// The slot the next start really takes. The boot loader counts the start before it
// compares: from a count that has reached the limit on, every start runs altbootcmd
// ("setenv bootargs ARGS; CMD"), not the boot texts, and the slot is the one its command
// and arguments both name.
Slot next_start_slot(const PartitionTable& table) {
    if (!boot_trial_next_start_falls_back()) {
        return get_next_slot(table);
    }
    return boot_trial_fallback_slot();
}

}  // namespace

void show_status() {
    PartitionTable table;
    flprog_get_part_table(&table);
    print_slot("running_slot", get_running_slot());
    print_slot("next_slot", next_start_slot(table));
    // A complete install that --activate would boot.
    const Slot pending = install_mark_slot(table);
    if (pending > 0) {
        printf("pending_slot=%d\n", pending);
    }
    if (boot_counting()) {
        const char* count = hs_getenv("bootcount");
        print_text("bootlimit", hs_getenv("bootlimit"));
        print_text("bootcount", count != nullptr ? count : "");
        printf("trial=%s\n", boot_trial_running() ? "yes" : "no");
    }
    const char* product_code = hs_getenv("chipinfo");
    print_text("product_code", product_code != nullptr ? product_code : "");
    for (int i = 0; i < kPartitionCount; ++i) {
        const PartitionRecord& r = table.records[i];
        if (r.name[0] == '\0') {
            continue;
        }
        printf("%s_version=%u.%u.%u.%u\n", kPartitionNames[i], ver_cpu(r.version),
               ver_major(r.version), ver_minor(r.version), ver_build(r.version));
        printf("%s_date=%u/%u/%u\n", kPartitionNames[i], date_year(r.date), date_month(r.date),
               date_day(r.date));
    }
}
