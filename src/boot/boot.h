// Partition records, MTD discovery, boot slots, information display and setters.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/types.h"
#include "env/env.h"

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
    // The stored texts that did not fit their fields when the table was read: bit i for the
    // name word of records[i] (32 characters or more), kCutBootargs and kCutBootcmd (512 or
    // more). The fields hold what fits, for display; a cut text is never stored back:
    // flprog_set_boot_args refuses a table with a cut text, and callers that change the
    // environment from a table check flprog_check_boot_texts before anything else.
    uint32_t cut;
};
constexpr uint32_t kCutBootargs = 1u << kPartitionCount;
constexpr uint32_t kCutBootcmd = 1u << (kPartitionCount + 1);

struct MtdPartitionInfo {
    char dev[32];
    char name[32];
};

// Parses a stored record value with the stored pattern; fields after the first mismatch
// stay 0, a value without "name:" leaves the record zero. Returns the number of fields read.
int flprog_parse_part_record(const char* value, PartitionRecord* record);
// Fills the table from the environment in memory (records, bootargs, bootcmd, cut). 0.
int flprog_get_part_table(PartitionTable* table);
// 0 when bootargs and bootcmd of the table were read whole. Otherwise writes
// "Error: bootargs is longer than 511 characters, it is left as it is\n" (or bootcmd) to
// standard error and returns -1.
int flprog_check_boot_texts(const PartitionTable* table);
// Stores the record in the variable named by its name and saves both copies. 0 or -1.
int flprog_set_part_record(const PartitionRecord* record);
// Boot counting: variables a save of the boot texts also writes (boot_trial_start,
// boot_trial_end); count 0 for none.
struct BootTrialChange {
    EnvAssignment vars[3];
    size_t count;
    char altbootcmd[16 + 2 * kBootTextSize + 16];  // "setenv bootargs A; C"
};
// Saves bootargs and bootcmd (those not empty, in that order), then the trial's variables
// when one is given, with one save of the environment: on flash all change or none does.
// 0 when there is nothing to set; -1, with nothing changed, when the table holds a cut
// text (flprog_check_boot_texts).
int flprog_set_boot_args(const PartitionTable* table, const BootTrialChange* trial = nullptr);
// Device node of every partition from its line of /proc/mtd ("/dev/" when not listed).
// 0, or -1 after perror "popen /proc/mtd".
int get_mtd_info(MtdPartitionInfo info[kPartitionCount]);
// Refuses to write partition `target` on a device that is not its own alone: a device that
// /proc/mtd also lists for another partition (the running slot's, the boot loader's, an
// environment copy's), or a node the environment is kept on. 0, or -1 after a message.
// A partition that is not listed ("/dev/") passes: no writer can open that node.
int mtd_check_target(const MtdPartitionInfo info[kPartitionCount], int target, Slot running);

// Boot counting (boot/trial.cpp). A boot loader that counts raises "bootcount" at every
// start while "upgrade_available" is 1 and runs "altbootcmd" once it exceeds "bootlimit";
// the environment holding "bootlimit" is the sign of such a boot loader.
bool boot_counting();
// upgrade_available is 1.
bool boot_trial_running();
// A trial whose count has passed the limit: the boot loader starts the fallback slot.
bool boot_trial_fell_back();
// With boot counting, what the final save of an update sets besides the boot texts:
// upgrade_available=1, bootcount=0 and an altbootcmd that starts old_slot with the boot
// arguments and command stored now. Nothing without boot counting. 0, or -1 after a
// message when the stored texts cannot make that command.
int boot_trial_start(Slot old_slot, BootTrialChange* change);
// What a slot switch also sets during a trial: upgrade_available=0, bootcount=0.
void boot_trial_end(BootTrialChange* change);
// --commit: ends a trial whose slot is running (one save); keeps the running slot when
// the boot loader fell back to it; no-op without a trial. 0, or -1 after a message.
int commit_boot_trial();

Slot get_running_slot();
// The slot the next boot starts: the digit after the first "ker" of the table's bootcmd
// and after the first "=fs" of its bootargs, when both name the same slot 1 or 2; else -1.
Slot get_next_slot(const PartitionTable& table);
int set_boot_slot(int slot);
// Points the next boot at slot 1 or 2 (--next-slot): the checks and the save of -S, without
// its announcement, wait and reboot. 0, or -1 after a message.
int set_next_slot(unsigned long slot);
// -S: set_next_slot, then the announcement, 3 seconds and "reboot". The reboot's status.
int switch_system(unsigned long slot);

void show_version_info();
// --status: the running slot, the slot of the next boot, boot counting's limit, count and
// trial (only where the environment holds "bootlimit"), the product code and every
// partition record's version and date, as stable "key=value" lines on standard output.
void show_status();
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
