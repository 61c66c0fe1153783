// The information display: -v/--version, --show and --status, read only.
#pragma once

// -v: the tool's version line, then every partition record with a version (its marker
// line, version, size in KiB, date), on standard output.
void show_version_info();
// --status: the running slot, the slot of the next boot, boot counting's limit, count and
// trial (only where the environment holds "bootlimit"), the product code and every
// partition record's version and date, as stable "key=value" lines on standard output.
void show_status();
// --show: show_part_table, the kernel's MTD table (cat /proc/mtd) and every environment
// entry, on standard output. 0, or -1 after "hs_printenv faild!" on standard error.
int show_uboot_info();
// The version line of --show, then every partition record with a size (its marker line,
// version, size in bytes and KiB, date), on standard output.
void show_part_table();
