// Command line, run order, result messages and the result log.
#pragma once

#include <cstdint>

// Runs one command line of the tool and ends the process with its result code.
[[noreturn]] void update_main(int argc, char** argv);

// Scans the command line into run_state() (cli/run_state.h); setters, the slot switch,
// -v, --show and --help act as they are met. Returns 0; after a scanning error or a failed
// setter it prints the help and exits with -1.
int scan_options(int argc, char** argv);

// True when the command line asks for anything that changes flash (-a, -u, -S, a setter),
// among the options the scan acts on. Prints and acts on nothing.
bool command_line_changes_flash(int argc, char** argv);

// Writes the usage text and the option table to standard output.
void print_help();

// The result log: how the last logged run ended.
inline constexpr char kResultLogPath[] = "/mnt/nand/upfw.log";

// Writes the 512-byte result log kResultLogPath. 256 on success, -1 on failure.
int write_result_log(int32_t code, const char* text);
