// Command line, run order, result messages and the result log.
#pragma once

#include <cstdint>

struct Plan;

// Runs one command line of the tool: parses it into a plan (cli/plan.h) and runs the plan.
// Returns the process's exit status; only main ends the process.
int update_main(int argc, char** argv);

// Runs a parsed command line in the tool's fixed order: the flash lock when the plan
// changes flash, the environment's load, the option steps in command-line order, then the
// gate, the listing, the dry run, the analysis and the update. Returns the result code,
// which the image operations have also written to the result log (the dry run writes its
// text to standard error instead); -1 after the help for a parse or step failure.
int run_plan(const Plan& plan);

// Writes the usage text and the option table to standard output.
void print_help();

// The result log: how the last logged run ended.
inline constexpr char kResultLogPath[] = "/mnt/nand/upfw.log";

// Writes the 512-byte result log kResultLogPath. 256 on success, -1 on failure.
int write_result_log(int32_t code, const char* text);
