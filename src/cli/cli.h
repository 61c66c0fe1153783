// Command line, run order, result messages and the result log.
#pragma once

#include <cstdint>

// Runs one command line of the tool and ends the process with its result code.
[[noreturn]] void update_main(int argc, char** argv);

// Writes the 512-byte result log "/mnt/nand/upfw.log". 256 on success, -1 on failure.
int write_result_log(int32_t code, const char* text);
