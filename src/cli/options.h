// The command line's option table: one row per option, in the order the help lists them.
#pragma once

#include <cstddef>

// The image operations, which an option only asks for: they run after the option steps,
// in the fixed order of the run.
enum class PlanFlag { kNone, kList, kAnalysis, kUpdate, kCheck };

struct OptionSpec {
    const char* long_name;
    bool has_arg;
    int code;  // the short letter, or a non-letter code for a long-only option
    const char* arg_name;
    const char* help;
    // What the option does as its step of the plan (kNone), or the operation it asks for.
    PlanFlag flag;
    // The step's action; non-zero is a failure. nullptr for an option that sets a flag.
    int (*act)(const char* arg);
    const char* failure;  // written to standard error when act fails; nullptr: never fails
};

constexpr size_t kOptionCount = 29;
extern const OptionSpec kOptionTable[kOptionCount];

constexpr const char* kShortOptions = "?vualS:N:C:D:E:W:";

// The row of a code returned by the option parser, or nullptr.
const OptionSpec* find_option(int code);
