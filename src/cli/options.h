// The command line's option table: one row per option, in the order the help lists them.
#pragma once

#include <cstddef>

#include "cli/run_state.h"

struct OptionSpec {
    const char* long_name;
    bool has_arg;
    int code;  // the short letter, or a non-letter code for a long-only option
    const char* arg_name;
    const char* help;
    // What the option does while it is scanned; non-zero is a failure.
    int (*act)(RunState& state, const char* arg);
    const char* failure;  // written to standard error when act fails; nullptr: never fails
};

constexpr size_t kOptionCount = 29;
extern const OptionSpec kOptionTable[kOptionCount];

constexpr const char* kShortOptions = "?vualS:N:C:D:E:W:";

// The row of a code returned by the option parser, or nullptr.
const OptionSpec* find_option(int code);
