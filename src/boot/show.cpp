// The information display of -v/--version and --show: read only, all on standard output.
#include <cstdio>
#include <cstring>

#include "boot/part_record.h"
#include "boot/show.h"
#include "env/env.h"
#include "platform/sys.h"

namespace {

// The line that opens a shown record: "(current)" when the next boot uses the partition,
// "(nfs)" for a file system while the boot arguments mention a network root.
void print_marker(const PartitionTable& table, const PartitionRecord& record) {
    if (strstr(table.bootargs, record.name) != nullptr ||
        strstr(table.bootcmd, record.name) != nullptr) {
        printf("%s:(current)\n", record.name);
    } else if (strstr(table.bootargs, "nfs") != nullptr && strstr(record.name, "fs") != nullptr) {
        printf("%s:(nfs)\n", record.name);
    } else {
        printf("%s:\n", record.name);
    }
}

void print_version(VersionWord v) {
    printf("\tversion = %d.%d.%d.%d\n", int(ver_cpu(v)), int(ver_major(v)), int(ver_minor(v)),
           int(ver_build(v)));
}

void print_date(DateWord d) {
    printf("\tdate    = %d/%d/%d\n", int(date_year(d)), int(date_month(d)), int(date_day(d)));
}

int kib(uint32_t size) {
    return int(size >> 10);
}

}  // namespace

void show_version_info() {
    printf("Tarvex update version: %s\n", kToolVersion);
    PartitionTable table;
    flprog_get_part_table(&table);
    for (const PartitionRecord& record : table.records) {
        if (record.version == 0) {
            continue;
        }
        print_marker(table, record);
        print_version(record.version);
        printf("\tsize    = %d K\n", kib(record.size));
        print_date(record.date);
    }
}

void show_part_table() {
    // 1.0.1, not kToolVersion, and a blank before the newline: callers and the field rely on it.
    printf("Tarvex update version: %s \n", "1.0.1");
    PartitionTable table;
    if (flprog_get_part_table(&table) < 0) {
        // Worded as the camera has always printed it: callers and the field match this text.
        fprintf(stderr, "flprog_get_part_table faild!\n");
        memset(&table, 0, sizeof table);
    }
    for (const PartitionRecord& record : table.records) {
        if (record.size == 0) {
            continue;
        }
        print_marker(table, record);
        print_version(record.version);
        printf("\tsize    = 0x%08X (%d K)\n", unsigned(record.size), kib(record.size));
        print_date(record.date);
    }
}

int show_uboot_info() {
    show_part_table();
    printf("\nMore details:\n\n");
    printf("Mtd information: \n");
    // sys::system flushes our output first, so the table appears after these lines even
    // when standard output is a pipe; its status does not matter here.
    sys::system("cat /proc/mtd ");
    int result = hs_printenv();
    if (result < 0) {
        // Worded as the camera has always printed it: callers and the field match this text.
        fprintf(stderr, "hs_printenv faild!\n");
        return result;
    }
    return 0;
}
