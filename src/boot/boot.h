// Partition records, MTD discovery, boot slots, information display and setters.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/types.h"

// A partition's record as kept in the environment variable named after the partition:
// "name:%s\tver:0x%08x\tsize:%u\tdate:0x%08x ". All zero when there is none.
struct PartitionRecord {
    char name[32];
    uint32_t size;
    VersionWord version;
    DateWord date;
};

constexpr size_t kBootTextSize = 512;

struct PartitionTable {
    PartitionRecord records[kPartitionCount];
    char bootargs[kBootTextSize];
    char bootcmd[kBootTextSize];
};

struct MtdPartitionInfo {
    char dev[32];
    char name[32];
};

// Parses a stored record value with the stored pattern; fields after the first mismatch
// stay 0, a value without "name:" leaves the record zero. Returns the number of fields read.
int flprog_parse_part_record(const char* value, PartitionRecord* record);
int flprog_get_part_table(PartitionTable* table);
int flprog_set_part_record(const PartitionRecord* record);
// Saves bootargs and bootcmd (those not empty) with one save of the environment.
int flprog_set_boot_args(const PartitionTable* table);
int get_mtd_info(MtdPartitionInfo info[kPartitionCount]);

Slot get_running_slot();
int set_boot_slot(int slot);
int switch_system(unsigned long slot);

void show_version_info();
int show_uboot_info();
void show_part_table();

// Setters of the command line; 0 when stored and saved, -1 otherwise.
int set_bootargs(const char* text);
int set_bootcmd(const char* text);
int set_sn(const char* text);
int set_bootdelay(uint8_t value);
int set_bootfile(const char* text);
int set_serverip(const char* text);
int set_ethaddr(const char* text);
int set_ipaddr(const char* text);
int set_netmask(const char* text);
int set_gateway(const char* text);
int set_wifimac(const char* text);
int set_wifiip(const char* text);
int set_wifinm(const char* text);
int set_wifigw(const char* text);
int set_auto_boot(uint8_t value);
int set_auto_dl(uint8_t value);
int set_pri_addr(uint32_t value);
