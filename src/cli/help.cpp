#include <cstdio>

#include "cli/cli.h"
#include "cli/options.h"

namespace {

bool is_ascii_letter(int c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

void print_help() {
    fputs("Usage:\n  update [OPTION] upfw_file \n  Writes to the specified MTD device.\n\n",
          stdout);
    for (const OptionSpec& o : kOptionTable) {
        if (is_ascii_letter(o.code)) {
            printf("-%c ", o.code);
        } else {
            fputs("   ", stdout);
        }
        printf("--%s", o.long_name);
        if (o.arg_name[0] != '\0') {
            printf(" [%s]", o.arg_name);
        }
        printf("\t%s\n", o.help);
    }
    fputs("\n", stdout);
}
