#include "common/text.h"

#include <cstring>

size_t text_len(const char* s, size_t cap) {
    return strnlen(s, cap);
}

bool text_copy(char* dst, size_t cap, const char* src) {
    if (cap == 0) {
        return false;
    }
    size_t n = strnlen(src, cap);
    bool fits = n < cap;
    if (!fits) {
        n = cap - 1;
    }
    memcpy(dst, src, n);
    dst[n] = '\0';
    return fits;
}

const char* text_find(const char* haystack, size_t cap, const char* needle) {
    size_t hlen = strnlen(haystack, cap);
    size_t nlen = strlen(needle);
    if (nlen > hlen) {
        return nullptr;
    }
    for (size_t i = 0; i + nlen <= hlen; ++i) {
        if (memcmp(haystack + i, needle, nlen) == 0) {
            return haystack + i;
        }
    }
    return nullptr;
}
