// The product code: kept in the environment variable "chipinfo", first read from the
// product EEPROM, and its AI characters brought in line with the installed AI libraries.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "common/text.h"
#include "compat/compat.h"
#include "env/env.h"
#include "platform/sys.h"

namespace {

bool exists(const char* path) {
    return sys::access(path, F_OK) == 0;
}

void store(const char* code) {
    chipinfo_set(code);
    printf("====update=chipinfo=%s======\n", code);
}

void set_ai_pair(char* code, const char* pair) {
    code[26] = pair[0];
    code[27] = pair[1];
}

}  // namespace

int chipinfo_get(char* buffer) {
    if (buffer == nullptr) {
        return -1;
    }
    if (const char* value = hs_getenv("chipinfo")) {
        memcpy(buffer, value, text_len(value, kProductCodeLength));
        return 0;
    }
    // Read once from the EEPROM and stored, so that later runs leave the bus alone.
    uint8_t area[kProductCodeLength + 1] = {};
    const int fd = i2c_eeprom_open();
    const int rc = i2c_eeprom_read(fd, 0, kProductCodeLength, area);
    i2c_eeprom_close(fd);
    if (rc == 0) {
        const char* code = reinterpret_cast<const char*>(area);
        // The code read is used even when it could not be stored. An empty code would pass
        // every board and AI rule, and the AI rule's store would save "chipinfo" empty, so
        // that later runs took the empty code and never read the EEPROM again.
        chipinfo_set(code);
        memcpy(buffer, code, text_len(code, kProductCodeLength));
        return 0;
    }
    memcpy(buffer, kDefaultProductCode, kProductCodeLength);
    return 0;
}

int chipinfo_set(const char* code) {
    if (code == nullptr) {
        return -1;
    }
    if (hs_setenv("chipinfo", code) != 0) {
        return -1;
    }
    const char* stored = hs_getenv("chipinfo");
    return stored != nullptr && strcmp(stored, code) == 0 ? 0 : -1;
}

// Bit 2 of character 19 marks a code whose AI pair is derived from the hardware; a code
// without it is stored as it is on every run.
int chipinfo_fixup_ai(char* code) {
    const int variant = code[19] - '0';
    const char first = code[26];
    const char second = code[27];
    if ((variant & 4) == 0) {
        // A face-recognition pair is written back as it was when its library is installed:
        // the look-up is made, but no pair changes on this path.
        if (exists("/opt/app/libs/libmegface.so") && first == '2' &&
            (second == 'A' || second == 'B')) {
            set_ai_pair(code, second == 'A' ? "2A" : "2B");
        }
        store(code);
        return 0;
    }
    if (first == '2' && second == '0') {
        set_ai_pair(code, "1C");
    } else if (first == '3' && second == '0') {
        set_ai_pair(code, "1B");
    } else if (first == '0' && second == '0') {
        if (exists("/opt/app/libs/libvinlpr.so")) {
            set_ai_pair(code, "1C");
        } else if (exists("/opt/app/libs/liblprsdk_ff_arm.so.2.0.2651")) {
            set_ai_pair(code, "1B");
        } else if (exists("/opt/app/libs/libfocus_reclp_lib.so")) {
            set_ai_pair(code, "10");
        } else {
            return 0;
        }
    } else {
        return 0;
    }
    store(code);
    return 0;
}
