// Boot counting. A boot loader built with it raises "bootcount" at every start while
// "upgrade_available" is 1 and, once the count exceeds "bootlimit", runs "altbootcmd"
// instead of "bootcmd". A "bootlimit" above 0 is the sign that the camera's boot loader
// counts: on a camera without one none of these variables is read or written.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "boot/boot_slot.h"
#include "boot/boot_text.h"
#include "boot/part_record.h"
#include "boot/trial.h"
#include "common/result_codes.h"
#include "common/text.h"
#include "env/env.h"

namespace {

constexpr char kSetBootargs[] = "setenv bootargs ";
// Characters the boot loader's command parser would act on inside a command's words.
constexpr char kCommandSpecials[] = ";'\"$\\";

bool value_is(const char* name, const char* expected) {
    const char* v = hs_getenv(name);
    return v != nullptr && strcmp(v, expected) == 0;
}

unsigned long number_of(const char* name) {
    const char* v = hs_getenv(name);
    return v != nullptr ? strtoul(v, nullptr, 10) : 0;
}

// The stored boot texts pointed at slot, into args and cmd. False after a message.
bool old_texts(char (&args)[kBootTextSize], char (&cmd)[kBootTextSize], Slot slot) {
    const char digit = char('0' + slot);
    const char* stored_args = hs_getenv("bootargs");
    const char* stored_cmd = hs_getenv("bootcmd");
    const char* failed = nullptr;
    if (stored_args == nullptr || !text_copy(args, stored_args) ||
        boot_text_set_rootfs(args, digit) != DigitEdit::kDone) {
        failed = "bootargs";
    } else if (stored_cmd == nullptr || !text_copy(cmd, stored_cmd) ||
               boot_text_set_kernel(cmd, digit) != DigitEdit::kDone) {
        failed = "bootcmd";
    }
    if (failed != nullptr) {
        fprintf(stderr, "Error: %s cannot start slot %d: no fallback command\n", failed, slot);
        return false;
    }
    return true;
}

// The limit the boot loader counts to: bootlimit as a decimal number of digits only that
// fits 32 bits, or 0 when it is 0, absent or anything else ("3x", "-1", "0x3", ""). The
// family's common rule: a limit of 0 or one that is not a number means no counting.
unsigned long boot_limit() {
    const char* v = hs_getenv("bootlimit");
    if (v == nullptr || *v == '\0') {
        return 0;
    }
    unsigned long limit = 0;
    for (const char* c = v; *c != '\0'; ++c) {
        const unsigned digit = unsigned(*c - '0');
        if (*c < '0' || *c > '9' || limit > (UINT32_MAX - digit) / 10) {
            return 0;
        }
        limit = limit * 10 + digit;
    }
    return limit;
}

}  // namespace

bool boot_counting() {
    return boot_limit() != 0;
}

bool boot_trial_running() {
    return value_is("upgrade_available", "1");
}

bool boot_trial_fell_back() {
    return boot_counting() && boot_trial_running() && number_of("bootcount") > boot_limit();
}

bool boot_trial_next_start_falls_back() {
    return boot_counting() && boot_trial_running() && number_of("bootcount") >= boot_limit();
}

int boot_trial_start(Slot old_slot, BootTrialChange* change) {
    change->count = 0;
    if (!boot_counting()) {
        return 0;
    }
    char bootargs[kBootTextSize];
    char bootcmd[kBootTextSize];
    if (!old_texts(bootargs, bootcmd, old_slot)) {
        return -1;
    }
    if (strpbrk(bootargs, kCommandSpecials) != nullptr) {
        fprintf(stderr,
                "Error: bootargs holds one of %s, which the fallback command cannot carry\n",
                kCommandSpecials);
        return -1;
    }
    snprintf(change->altbootcmd, sizeof change->altbootcmd, "%s%s; %s", kSetBootargs, bootargs,
             bootcmd);
    change->vars[0] = {"altbootcmd", change->altbootcmd};
    change->vars[1] = {"bootcount", "0"};
    change->vars[2] = {"upgrade_available", "1"};
    change->count = 3;
    return 0;
}

namespace {

// The boot arguments and command altbootcmd starts ("setenv bootargs ARGS; COMMAND", the
// form boot_trial_start writes: the arguments hold no ';', the command follows "; "), and
// the slot both name. -1, the fields unchanged, for an altbootcmd of another form or texts
// that name no slot or two.
Slot fallback_texts(char (&bootargs)[kBootTextSize], char (&bootcmd)[kBootTextSize]) {
    const char* alt = hs_getenv("altbootcmd");
    if (alt == nullptr || strncmp(alt, kSetBootargs, strlen(kSetBootargs)) != 0) {
        return -1;
    }
    const char* args = alt + strlen(kSetBootargs);
    const char* end = strchr(args, ';');
    if (end == nullptr || end[1] != ' ' || size_t(end - args) >= kBootTextSize) {
        return -1;
    }
    char a[kBootTextSize] = {};
    char c[kBootTextSize] = {};
    memcpy(a, args, size_t(end - args));
    if (!text_copy(c, end + 2)) {
        return -1;
    }
    const Slot slot = slot_named_by(c, a);
    if (slot == -1) {
        return -1;
    }
    memcpy(bootargs, a, sizeof a);
    memcpy(bootcmd, c, sizeof c);
    return slot;
}

}  // namespace

Slot boot_trial_fallback_slot() {
    char bootargs[kBootTextSize];
    char bootcmd[kBootTextSize];
    return boot_counting() && boot_trial_running() ? fallback_texts(bootargs, bootcmd) : -1;
}

bool boot_trial_fallback_texts(Slot slot, PartitionTable* table) {
    char bootargs[kBootTextSize];
    char bootcmd[kBootTextSize];
    if (!boot_counting() || !boot_trial_running() || fallback_texts(bootargs, bootcmd) != slot) {
        return false;
    }
    memcpy(table->bootargs, bootargs, sizeof bootargs);
    memcpy(table->bootcmd, bootcmd, sizeof bootcmd);
    table->cut &= ~(kCutBootargs | kCutBootcmd);
    return true;
}

void boot_trial_end(BootTrialChange* change) {
    change->count = 0;
    if (boot_trial_running()) {
        change->vars[0] = {"upgrade_available", "0"};
        change->vars[1] = {"bootcount", "0"};
        change->count = 2;
    }
}

int boot_trial_refuse_update(char* result_text, size_t cap) {
    if (!boot_counting() || !boot_trial_running()) {
        return 0;
    }
    fputs(
        "Error: a boot trial is open (upgrade_available=1, not committed): end it with "
        "--commit, or choose the slot with -S or --next-slot, before an update: nothing "
        "written\n",
        stderr);
    snprintf(result_text, cap, "boot trial open: run --commit first!\n");
    return codes::kTrialOpen;
}

int commit_boot_trial() {
    // A camera that does not count has no trial, whatever upgrade_available says.
    if (!boot_counting() || !boot_trial_running()) {
        return 0;
    }
    const Slot running = get_running_slot();
    PartitionTable table;
    flprog_get_part_table(&table);
    const Slot next = get_next_slot(table);
    if (running != -1 && running == next) {
        BootTrialChange change;
        boot_trial_end(&change);
        return env::set_many(change.vars, change.count);
    }
    if (running != -1 && boot_trial_fell_back()) {
        // The slot on trial did not come up and the boot loader started the old one; ending
        // the trial alone would make the next boot start the failed slot for good.
        printf("Slot %d on trial did not come up: slot %d is kept\n", next, running);
        return set_boot_slot(running);
    }
    if (running == -1) {
        fprintf(stderr, "Error: the running slot cannot be told: nothing committed\n");
    } else {
        fprintf(stderr, "Error: the slot on trial is not running (slot %d is): nothing committed\n",
                running);
    }
    return -1;
}
