// Version tests and the one way the gate refuses.
#include <cstdarg>
#include <cstdio>

#include "common/result_codes.h"
#include "compat/compat.h"

bool ver_older_than(VersionWord version, unsigned major, unsigned build) {
    return ver_major(version) < major ||
           (ver_major(version) == major && ver_build(version) < build);
}

bool ver_equal(VersionWord version, unsigned major, unsigned build) {
    return ver_major(version) == major && ver_build(version) == build;
}

bool compat::date_before_month(DateWord date, unsigned year, unsigned month) {
    return (date >> 8) < ((year << 8) | month);
}

int refuse(char* result_text, int code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(result_text, kResultTextSize, format, args);
    va_end(args);
    // The description is whatever the last failed call left in errno: callers and the
    // result log have always shown it that way.
    perror(result_text);
    return code;
}
