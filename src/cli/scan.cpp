#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/cli.h"
#include "cli/options.h"
#include "cli/run_state.h"
#include "common/text.h"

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

[[noreturn]] void fail_scan() {
    print_help();
    exit(-1);
}

bool option_changes_flash(const OptionSpec& option) {
    // The rows that can fail are those that store something in the environment (the
    // setters, -S, --next-slot); -a stores the product code, -u writes the firmware.
    return option.failure != nullptr || option.code == 'u' || option.code == 'a';
}

}  // namespace

bool command_line_changes_flash(int argc, char** argv) {
    // A scan of a copy (the parser reorders what it is given), silent, that acts on
    // nothing; the real scan starts afresh afterwards.
    // calloc, not a vector: the C++ allocator's exception would bring the unwinder and
    // the demangler into the size-bound camera binary. Unknown: take the lock.
    char** copy = static_cast<char**>(calloc(size_t(argc) + 1, sizeof(char*)));
    if (copy == nullptr) {
        return true;
    }
    memcpy(copy, argv, size_t(argc) * sizeof(char*));
    const int saved_opterr = opterr;
    opterr = 0;
    optind = 0;
    bool changes = false;
    for (;;) {
        int code = getopt_long(argc, copy, kShortOptions, long_options(), nullptr);
        if (code == -1 || code == '?') {
            break;
        }
        const OptionSpec* option = find_option(code);
        changes = changes || (option != nullptr && option_changes_flash(*option));
    }
    free(copy);
    opterr = saved_opterr;
    optind = 0;
    return changes;
}

int scan_options(int argc, char** argv) {
    RunState& state = run_state();
    bool error = false;
    for (;;) {
        int code = getopt_long(argc, argv, kShortOptions, long_options(), nullptr);
        if (code == -1) {
            break;
        }
        if (code == '?') {
            // An unknown option, a missing argument or -?: the rest of the line is not trusted.
            fputs("Error: Unknow option\n", stderr);
            error = true;
            break;
        }
        const OptionSpec* option = find_option(code);
        if (option == nullptr) {
            continue;
        }
        if (option->act(state, optarg) != 0 && option->failure != nullptr) {
            fputs(option->failure, stderr);
            error = true;
        }
    }
    if (error) {
        fail_scan();
    }
    if (argc == optind + 1) {
        const char* path = argv[optind];
        if (strlen(path) >= sizeof state.image_path) {
            fprintf(stderr, "Error: image path longer than %zu characters\n",
                    sizeof state.image_path - 1);
            fail_scan();
        }
        memset(state.image_path, 0, sizeof state.image_path);
        text_copy(state.image_path, path);
    }
    return 0;
}
