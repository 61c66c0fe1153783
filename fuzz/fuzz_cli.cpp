// The command line: words split at NUL bytes, parsed into a plan that is not run. The
// plan must hold every acting option the parser returned, within its storage, and leave
// the words where they were.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/plan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> words = {"update"};
    std::string word;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\0') {
            words.push_back(word);
            word.clear();
        } else {
            word.push_back(char(data[i]));
        }
    }
    words.push_back(word);
    std::vector<char*> argv;
    for (std::string& w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    const std::vector<char*> before = argv;

    Plan plan;
    if (parse_command_line(int(words.size()), argv.data(), &plan) != 0) {
        abort();
    }
    if (argv != before || plan.step_count > plan.step_capacity) {
        abort();
    }
    for (size_t i = 0; i < plan.step_count; ++i) {
        const OptionSpec* option = plan.steps[i].option;
        if (option == nullptr || option->act == nullptr || option->operation != nullptr ||
            (option->has_arg && plan.steps[i].arg == nullptr)) {
            abort();
        }
    }
    if (plan.end == ParseEnd::kComplete && strlen(plan.image_path) >= kImagePathSize) {
        abort();
    }
    return 0;
}
