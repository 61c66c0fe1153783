// The command line's option table: one row per option, in the order the help lists them.
#pragma once

#include <cstddef>

#include "cli/plan.h"

struct OptionSpec {
    const char* long_name;
    bool has_arg;
    int code;  // the short letter, or a non-letter code for a long-only option
    const char* arg_name;
    const char* help;
    // The image operation the option asks for (-l, -a, -u, --check, --stream, --activate): they run
    // after the steps, in the fixed order of the run. nullptr for an option that is a step.
    bool Plan::*operation;
    // The option's step; non-zero is a failure. nullptr for an image operation.
    int (*act)(const char* arg);
    const char* failure;  // written to standard error when act fails; nullptr: never fails
};

constexpr size_t kOptionCount = 31;
extern const OptionSpec kOptionTable[kOptionCount];

constexpr const char* kShortOptions = "?vualS:N:C:D:E:W:";

// The row of a code returned by the option parser, or nullptr.
const OptionSpec* find_option(int code);
