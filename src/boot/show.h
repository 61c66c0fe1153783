// The information display: -v/--version, --show and --status, read only.
#pragma once

void show_version_info();
// --status: the running slot, the slot of the next boot, boot counting's limit, count and
// trial (only where the environment holds "bootlimit"), the product code and every
// partition record's version and date, as stable "key=value" lines on standard output.
void show_status();
int show_uboot_info();
void show_part_table();
