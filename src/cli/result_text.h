// Messages of the update run's result codes, as they go into the result log.
#pragma once

#include <cstddef>
#include <cstdint>

// The message of code, or nullptr for a code without a message of its own.
const char* update_result_message(int32_t code);

// Formats the result text of an update run into out (cap bytes): the message and a
// newline, or "ErrCode(0x%08x) \n" for a code without a message.
void format_update_result(int32_t code, char* out, size_t cap);
