// Placeholders until partition records, slots, display and setters land.
#include "boot/boot.h"

// Answers the boot calls with fixed values: no argument is read, no output parameter is filled,
// and nothing is printed or saved. A caller that checks for -1 stops at the table read or the slot
// look-up.
int flprog_parse_part_record(const char*, PartitionRecord*) { return 0; }
// The table keeps whatever the caller had in it, so its fields mean nothing after this -1.
int flprog_get_part_table(PartitionTable*) { return -1; }
int flprog_set_part_record(const PartitionRecord*) { return -1; }
int flprog_set_boot_args(const PartitionTable*) { return -1; }
int get_mtd_info(MtdPartitionInfo*) { return -1; }
// Real slots are 1 and 2, so -1 matches neither.
Slot get_running_slot() { return -1; }
int set_boot_slot(int) { return -1; }
int switch_system(unsigned long) { return -1; }
void show_version_info() {}
int show_uboot_info() { return 0; }
void show_part_table() {}
int set_bootargs(const char*) { return -1; }
int set_bootcmd(const char*) { return -1; }
int set_sn(const char*) { return -1; }
int set_bootdelay(uint8_t) { return -1; }
int set_bootfile(const char*) { return -1; }
int set_serverip(const char*) { return -1; }
int set_ethaddr(const char*) { return -1; }
int set_ipaddr(const char*) { return -1; }
int set_netmask(const char*) { return -1; }
int set_gateway(const char*) { return -1; }
int set_wifimac(const char*) { return -1; }
int set_wifiip(const char*) { return -1; }
int set_wifinm(const char*) { return -1; }
int set_wifigw(const char*) { return -1; }
int set_auto_boot(uint8_t) { return 0; }
int set_auto_dl(uint8_t) { return 0; }
int set_pri_addr(uint32_t) { return 0; }
