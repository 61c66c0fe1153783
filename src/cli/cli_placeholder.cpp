// Placeholder until the run control lands.
#include <cstdlib>

#include "cli/cli.h"

void update_main(int, char**) { std::exit(0); }
int write_result_log(int32_t, const char*) { return -1; }
