// Bounded helpers for the fixed-size text fields of the tool's records. Every helper
// leaves its destination NUL-terminated within its capacity.
#pragma once

#include <cstddef>

// Length of s, looking at no more than cap bytes.
size_t text_len(const char* s, size_t cap);

// Copies src into dst (capacity cap, cap >= 1). Returns true when the whole text fit.
// When it does not fit, dst holds the first cap-1 characters and the result is false:
// callers that must never store a cut text refuse on false.
bool text_copy(char* dst, size_t cap, const char* src);

template <size_t N>
bool text_copy(char (&dst)[N], const char* src) {
    return text_copy(dst, N, src);
}

// Finds needle in the first cap bytes of haystack (which stop at a NUL). nullptr if absent.
const char* text_find(const char* haystack, size_t cap, const char* needle);
