// The command line, parsed into a plan: the options that act, in command-line order, the
// image operations asked for, and how the parse ended. Parsing prints and acts on nothing;
// run_plan (cli/cli.h) carries the plan out in the tool's fixed run order.
#pragma once

#include <cstddef>

struct OptionSpec;

constexpr size_t kImagePathSize = 128;
inline constexpr char kDefaultImagePath[] = "/dev/shm/updateFM.bin";

// An option that acts when the plan runs (a setter, the slot switch, a display), with its
// argument as the command line gives it (nullptr for an option without one).
struct PlanStep {
    const OptionSpec* option;
    const char* arg;
};

enum class ParseEnd {
    kComplete,
    // The parser refused an option (unknown, without its argument, or -?): the steps
    // before it run, then the run ends with the help; the options after it are not parsed.
    kBadOption,
    // The one non-option word, the image path, is kImagePathSize characters or longer.
    kPathTooLong,
};

struct Plan {
    Plan() = default;
    Plan(const Plan&) = delete;
    Plan& operator=(const Plan&) = delete;
    ~Plan();

    // The command line as given, for the parser's own diagnostic of a bad option.
    int argc = 0;
    char** argv = nullptr;

    PlanStep* steps = nullptr;  // step_count entries, from realloc
    size_t step_count = 0;
    size_t step_capacity = 0;
    ParseEnd end = ParseEnd::kComplete;

    // The image operations: flags only, run after the steps in the fixed order.
    const char* image_path = kDefaultImagePath;
    bool list = false;
    bool analysis = false;
    bool update = false;
    bool check = false;     // --check: the update's dry run
    bool stream = false;    // --stream: install the image on standard input, no switch
    bool activate = false;  // --activate: boot the slot of the last complete --stream
};

// Parses argv into *plan, silently (the parser's diagnostics wait for the run), leaving
// argv in its order. 0, or -1 after a message when there is no memory for the plan.
int parse_command_line(int argc, char** argv, Plan* plan);

// True when running the plan can change flash: -a (it stores the product code), -u,
// --stream, --activate, or
// any step that stores something in the environment (the setters, -S, --next-slot,
// --commit). Such a run takes the flash lock first.
bool plan_changes_flash(const Plan& plan);

// Writes the option parser's own diagnostic of the option that ended the parse
// (ParseEnd::kBadOption) to standard error, word for word as the parser gives it.
void report_bad_option(const Plan& plan);
