// Partition records in the environment and the table of all of them.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "boot/part_record.h"
#include "boot/trial.h"
#include "common/text.h"
#include "env/env.h"

namespace {

// The stored form; read back with the scan rules below.
constexpr const char* kRecordFormat = "name:%.*s\tver:0x%08x\tsize:%u\tdate:0x%08x ";

bool is_blank(char c) {
    return isspace(static_cast<unsigned char>(c)) != 0;
}

// A cursor over a NUL-terminated value that follows the stored pattern read as a scan
// pattern: a blank or TAB in the pattern matches any run of white space, numbers may be
// preceded by white space, and the first mismatch ends the parse.
struct Scanner {
    const char* at;

    void skip_blanks() {
        while (is_blank(*at)) {
            ++at;
        }
    }
    bool literal(const char* word) {
        size_t n = strlen(word);
        if (strncmp(at, word, n) != 0) {
            return false;
        }
        at += n;
        return true;
    }
    // At most max_digits hexadecimal digits; false when there is none.
    bool hex(uint32_t* out, int max_digits) {
        skip_blanks();
        uint32_t value = 0;
        int n = 0;
        while (n < max_digits && isxdigit(static_cast<unsigned char>(*at)) != 0) {
            char c = *at++;
            unsigned digit = isdigit(static_cast<unsigned char>(c)) != 0
                                 ? unsigned(c - '0')
                                 : unsigned(tolower(static_cast<unsigned char>(c)) - 'a' + 10);
            value = (value << 4) | digit;
            ++n;
        }
        if (n == 0) {
            return false;
        }
        *out = value;
        return true;
    }
    // An unsigned decimal number; one that does not fit 32 bits reads as 0xFFFFFFFF, as the
    // camera's 32-bit conversion gives on every build.
    bool decimal(uint32_t* out) {
        skip_blanks();
        if (isdigit(static_cast<unsigned char>(*at)) == 0) {
            return false;
        }
        uint64_t value = 0;
        while (isdigit(static_cast<unsigned char>(*at)) != 0) {
            value = value * 10 + uint64_t(*at++ - '0');
            if (value > UINT32_MAX) {
                value = uint64_t(UINT32_MAX) + 1;
            }
        }
        *out = value > UINT32_MAX ? UINT32_MAX : uint32_t(value);
        return true;
    }
};

// Parses a stored record; name_cut tells whether the name word had to be cut to fit.
int part_record_parse(const char* value, PartitionRecord* record, bool* name_cut) {
    memset(record, 0, sizeof *record);
    *name_cut = false;
    Scanner s{value};
    if (!s.literal("name:")) {
        return 0;
    }
    s.skip_blanks();
    const char* word = s.at;
    while (*s.at != '\0' && !is_blank(*s.at)) {
        ++s.at;
    }
    size_t len = size_t(s.at - word);
    if (len == 0) {
        return 0;
    }
    *name_cut = len >= sizeof record->name;
    size_t kept = *name_cut ? sizeof record->name - 1 : len;
    memcpy(record->name, word, kept);
    record->name[kept] = '\0';

    s.skip_blanks();
    if (!s.literal("ver:0x") || !s.hex(&record->version, 8)) {
        return 1;
    }
    s.skip_blanks();
    if (!s.literal("size:") || !s.decimal(&record->size)) {
        return 2;
    }
    s.skip_blanks();
    if (!s.literal("date:0x") || !s.hex(&record->date, 8)) {
        return 3;
    }
    return 4;
}

}  // namespace

int boot::parse_part_record(const char* value, PartitionRecord* record) {
    bool name_cut = false;
    return part_record_parse(value, record, &name_cut);
}

int flprog_get_part_table(PartitionTable* table) {
    memset(table, 0, sizeof *table);
    for (int i = 0; i < kPartitionCount; ++i) {
        const char* value = hs_getenv(kPartitionNames[i]);
        if (value == nullptr) {
            continue;
        }
        bool name_cut = false;
        part_record_parse(value, &table->records[i], &name_cut);
        if (name_cut) {
            table->cut |= 1u << i;
        }
    }
    const char* bootargs = hs_getenv("bootargs");
    if (bootargs != nullptr && !text_copy(table->bootargs, bootargs)) {
        table->cut |= kCutBootargs;
    }
    const char* bootcmd = hs_getenv("bootcmd");
    if (bootcmd != nullptr && !text_copy(table->bootcmd, bootcmd)) {
        table->cut |= kCutBootcmd;
    }
    return 0;
}

int boot::check_boot_texts(const PartitionTable* table) {
    int result = 0;
    if ((table->cut & kCutBootargs) != 0) {
        fprintf(stderr, "Error: bootargs is longer than %zu characters, it is left as it is\n",
                kBootTextSize - 1);
        result = -1;
    }
    if ((table->cut & kCutBootcmd) != 0) {
        fprintf(stderr, "Error: bootcmd is longer than %zu characters, it is left as it is\n",
                kBootTextSize - 1);
        result = -1;
    }
    return result;
}

void format_part_record(const PartitionRecord* record, char (&text)[kRecordTextSize]) {
    snprintf(text, sizeof text, kRecordFormat, int(text_len(record->name, sizeof record->name)),
             record->name, unsigned(record->version), unsigned(record->size),
             unsigned(record->date));
}

int flprog_set_part_record(const PartitionRecord* record) {
    if (text_len(record->name, sizeof record->name) == sizeof record->name) {
        fprintf(stderr, "Error: partition record name is not terminated\n");
        return -1;
    }
    char text[kRecordTextSize];
    format_part_record(record, text);
    return hs_setenv(record->name, text);
}

int flprog_set_boot_args(const PartitionTable* table, const BootTrialChange* trial) {
    // A cut text would be stored shorter than the one the boot loader had: refuse.
    if (boot::check_boot_texts(table) != 0) {
        return -1;
    }
    if (text_len(table->bootargs, kBootTextSize) == kBootTextSize ||
        text_len(table->bootcmd, kBootTextSize) == kBootTextSize) {
        fprintf(stderr, "Error: bootargs or bootcmd is not terminated\n");
        return -1;
    }
    EnvAssignment vars[2 + sizeof trial->vars / sizeof trial->vars[0]];
    size_t count = 0;
    if (table->bootargs[0] != '\0') {
        vars[count++] = {"bootargs", table->bootargs};
    }
    if (table->bootcmd[0] != '\0') {
        vars[count++] = {"bootcmd", table->bootcmd};
    }
    for (size_t i = 0; trial != nullptr && i < trial->count; ++i) {
        vars[count++] = trial->vars[i];
    }
    if (count == 0) {
        return 0;
    }
    // One save for all, so that on flash the texts (and a trial) change together or not at
    // all.
    return env::set_many(vars, count);
}
