#include "cli/plan.h"

#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/options.h"

namespace {

// getopt_long's table, built from the option table and ended by an all-zero row.
const struct option* long_options() {
    static struct option table[kOptionCount + 1];
    static bool built = false;
    if (!built) {
        for (size_t i = 0; i < kOptionCount; ++i) {
            const OptionSpec& o = kOptionTable[i];
            table[i] = {o.long_name, o.has_arg ? required_argument : no_argument, nullptr, o.code};
        }
        table[kOptionCount] = {nullptr, 0, nullptr, 0};
        built = true;
    }
    return table;
}

// Runs the parser over a copy of argv's pointers (it reorders what it is given:
// non-options go last), from its start, with its diagnostics on or off. `each` sees every
// option code it returns and stops the scan by returning false; *refused is set when the
// parser refused an option, which ends the scan. Returns the copy, in the parser's order,
// for the caller to free (nullptr without memory). calloc, not a vector: the C++
// allocator's exception would bring the unwinder and the demangler into the size-bound
// camera binary.
template <typename Each>
char** parse_words(int argc, char** argv, bool diagnostics, bool* refused, Each each) {
    char** words = static_cast<char**>(calloc(size_t(argc) + 1, sizeof(char*)));
    if (words == nullptr) {
        return nullptr;
    }
    memcpy(words, argv, size_t(argc) * sizeof(char*));
    const int saved_opterr = opterr;
    opterr = diagnostics ? 1 : 0;
    optind = 0;  // a fresh scan: the parser resets its state
    *refused = false;
    for (;;) {
        const int code = getopt_long(argc, words, kShortOptions, long_options(), nullptr);
        if (code == -1) {
            break;
        }
        if (code == '?') {
            *refused = true;
            break;
        }
        if (!each(code)) {
            break;
        }
    }
    opterr = saved_opterr;
    return words;
}

// Appends a step, growing the storage as needed: a word can hold several steps (grouped
// short options, "-vvN X"), so the command line's length bounds them only loosely. false
// without memory.
bool add_step(Plan* plan, const PlanStep& step) {
    if (plan->step_count == plan->step_capacity) {
        const size_t capacity = plan->step_capacity == 0 ? 8 : 2 * plan->step_capacity;
        void* grown = realloc(plan->steps, capacity * sizeof(PlanStep));
        if (grown == nullptr) {
            return false;
        }
        plan->steps = static_cast<PlanStep*>(grown);
        plan->step_capacity = capacity;
    }
    plan->steps[plan->step_count++] = step;
    return true;
}

}  // namespace

Plan::~Plan() {
    free(steps);
}

int parse_command_line(int argc, char** argv, Plan* plan) {
    plan->argc = argc;
    plan->argv = argv;
    bool out_of_memory = false;
    bool refused = false;
    char** words = parse_words(argc, argv, false, &refused, [plan, &out_of_memory](int code) {
        const OptionSpec* option = find_option(code);
        if (option == nullptr) {
            return true;
        }
        if (option->operation != nullptr) {
            plan->*option->operation = true;
            return true;
        }
        out_of_memory = !add_step(plan, {option, optarg});
        return !out_of_memory;
    });
    if (refused) {
        plan->end = ParseEnd::kBadOption;
    }
    if (words == nullptr || out_of_memory) {
        free(words);
        fputs("update: out of memory\n", stderr);
        return -1;
    }
    // One word left over is the image path.
    if (plan->end == ParseEnd::kComplete && argc == optind + 1) {
        plan->image_path = words[optind];
        if (strlen(plan->image_path) >= kImagePathSize) {
            plan->end = ParseEnd::kPathTooLong;
        }
    }
    free(words);
    return 0;
}

bool plan_changes_flash(const Plan& plan) {
    if (plan.analysis || plan.update || plan.stream || plan.activate) {
        return true;
    }
    // The steps that can fail are those that store something in the environment.
    for (size_t i = 0; i < plan.step_count; ++i) {
        if (plan.steps[i].option->failure != nullptr) {
            return true;
        }
    }
    return false;
}

void report_bad_option(const Plan& plan) {
    // The parse ran silent so that this diagnostic comes after what the steps before the
    // bad option print, as the user reads the line; the same parse with diagnostics on
    // stops at the same option and says it in the parser's own words.
    bool refused = false;
    free(parse_words(plan.argc, plan.argv, true, &refused, [](int) { return true; }));
}
