// The entries of the data area: walk, lookup, set and print.
#include <cstdio>
#include <cstring>

#include "env/env_store.h"

namespace {

// One step of the walk over "name=value\0" entries.
struct EnvCursor {
    const uint8_t* data;
    size_t pos = 0;
};

enum class Step { kEntry, kEnd, kNotTerminated };

// Yields the entry at the cursor (start, length without its NUL) and moves past it. kEnd
// at the empty entry, with start at the end marker.
Step next_entry(EnvCursor& cur, size_t* start, size_t* len) {
    *start = cur.pos;
    const void* nul = cur.pos < kEnvDataCapacity
                          ? std::memchr(cur.data + cur.pos, 0, kEnvDataCapacity - cur.pos)
                          : nullptr;
    if (nul == nullptr) {
        fprintf(stderr, "## Error: environment not terminated\n");
        return Step::kNotTerminated;
    }
    *len = size_t(static_cast<const uint8_t*>(nul) - (cur.data + cur.pos));
    if (*len == 0) {
        return Step::kEnd;
    }
    cur.pos += *len + 1;
    return Step::kEntry;
}

bool entry_is(const uint8_t* entry, size_t len, const char* name, size_t name_len) {
    return len > name_len && std::memcmp(entry, name, name_len) == 0 && entry[name_len] == '=';
}

bool valid_name(const char* name) {
    return name[0] != '\0' && std::strchr(name, '=') == nullptr;
}

uint8_t* loaded_data() {
    uint8_t* image = env_store().image.get();
    return image != nullptr ? env_data(image) : nullptr;
}

// Walks from `from` to the end marker, noting the first entry of the name at or after it.
// false after the walk's message when the area is not terminated.
bool find_entry(const uint8_t* data, size_t from, const char* name, size_t name_len, size_t* found,
                size_t* found_len, size_t* end) {
    EnvCursor cur{data, from};
    bool have = false;
    size_t start = 0;
    size_t len = 0;
    for (;;) {
        const Step step = next_entry(cur, &start, &len);
        if (step == Step::kNotTerminated) {
            return false;
        }
        if (step == Step::kEnd) {
            *end = start;
            return true;
        }
        if (!have && entry_is(data + start, len, name, name_len)) {
            have = true;
            *found = start;
            *found_len = len + 1;
        }
    }
}

// What a set of the name finds in the area: the end marker and the bytes of the entries
// it removes, each with its NUL. false after the walk's message.
bool measure(const uint8_t* data, const char* name, size_t* end, size_t* removed) {
    const size_t name_len = std::strlen(name);
    size_t found = 0;
    size_t found_len = 0;
    *removed = 0;
    // A damaged environment may hold the name more than once: every entry of it goes.
    for (size_t from = 0;; from = found + found_len) {
        found = kEnvDataCapacity;
        if (!find_entry(data, from, name, name_len, &found, &found_len, end)) {
            return false;
        }
        if (found == kEnvDataCapacity) {
            return true;
        }
        *removed += found_len;
    }
}

// The name, "=", the value, its NUL and the end marker; a removal needs none.
size_t room_needed(const EnvAssignment& var) {
    return var.value == nullptr ? 0 : std::strlen(var.name) + std::strlen(var.value) + 3;
}

// How many of the sets, applied in order, find room for their entries once their old ones
// are gone: count when all do, else the index of the first that would not, after the
// overflow message (or the walk's). Nothing is changed, so a set that cannot fit keeps
// the old value.
size_t sets_fitting(const uint8_t* data, const EnvAssignment* vars, size_t count) {
    size_t end = 0;  // the end marker, as the sets so far leave it
    for (size_t i = 0; i < count; ++i) {
        size_t stored_end = 0;
        size_t removed = 0;
        if (!measure(data, vars[i].name, &stored_end, &removed)) {
            return i;
        }
        if (i == 0) {
            end = stored_end;
        }
        // A name set earlier in the batch is removed as the entry that set appended (none
        // when it was removed).
        for (size_t j = 0; j < i; ++j) {
            if (std::strcmp(vars[j].name, vars[i].name) == 0) {
                removed = vars[j].value == nullptr ? 0 : room_needed(vars[j]) - 1;
            }
        }
        end -= removed;
        if (vars[i].value == nullptr) {
            continue;
        }
        if (kEnvDataCapacity - end < room_needed(vars[i])) {
            fprintf(stderr, "Error: environment overflow, \"%s\" deleted\n", vars[i].name);
            return i;
        }
        end += room_needed(vars[i]) - 1;
    }
    return count;
}

bool sets_fit(const uint8_t* data, const EnvAssignment* vars, size_t count) {
    return sets_fitting(data, vars, count) == count;
}

}  // namespace

int env_put(uint8_t* data, const char* name, const char* value) {
    // Walk the whole area and check the room before changing anything, so that an
    // unterminated environment, or one without room for the new entry, stays as it was.
    const EnvAssignment var{name, value};
    if (!sets_fit(data, &var, 1)) {
        return -1;
    }
    const size_t name_len = std::strlen(name);
    const size_t kNone = kEnvDataCapacity;
    size_t found = kNone;
    size_t found_len = 0;
    size_t end = 0;  // the end marker: where the new entry goes
    find_entry(data, 0, name, name_len, &found, &found_len, &end);
    while (found != kNone) {
        if (found + found_len == end) {
            data[found] = 0;
            data[found + 1] = 0;
        } else {
            std::memmove(data + found, data + found + found_len, end + 1 - (found + found_len));
        }
        end -= found_len;
        const size_t from = found;
        found = kNone;
        find_entry(data, from, name, name_len, &found, &found_len, &end);
    }
    if (value == nullptr) {
        return 0;  // removed
    }
    const size_t value_len = std::strlen(value);
    uint8_t* p = data + end;
    std::memcpy(p, name, name_len);
    p[name_len] = '=';
    std::memcpy(p + name_len + 1, value, value_len);
    p[name_len + 1 + value_len] = 0;
    p[name_len + 2 + value_len] = 0;
    return 0;
}

const char* hs_getenv(const char* name) {
    const uint8_t* data = loaded_data();
    if (data == nullptr) {
        return nullptr;
    }
    const size_t name_len = std::strlen(name);
    EnvCursor cur{data};
    size_t start = 0;
    size_t len = 0;
    while (next_entry(cur, &start, &len) == Step::kEntry) {
        if (entry_is(data + start, len, name, name_len)) {
            return reinterpret_cast<const char*>(data + start + name_len + 1);
        }
    }
    return nullptr;
}

int env::set_many(const EnvAssignment* vars, size_t count) {
    if (count == 0) {
        return 0;  // no set, so no save
    }
    uint8_t* data = loaded_data();
    for (size_t i = 0; i < count; ++i) {
        if (data == nullptr) {
            fprintf(stderr, "Error: environment not loaded, \"%s\" not set\n", vars[i].name);
            return -1;
        }
        // A name with "=" would be read back as another variable.
        if (!valid_name(vars[i].name)) {
            fprintf(stderr, "Error: bad variable name \"%s\"\n", vars[i].name);
            return -1;
        }
    }
    // Every set must fit before the first one changes the image, so that a failure leaves
    // the environment as it was.
    if (!sets_fit(data, vars, count)) {
        return -1;
    }
    for (size_t i = 0; i < count; ++i) {
        if (env_put(data, vars[i].name, vars[i].value) != 0) {
            return -1;
        }
    }
    env_store_crc(env_store().image.get());
    if (hs_env_save() != 0) {
        fprintf(stderr, "Error: can't write fw_env to flash\n");
        return -1;
    }
    return 0;
}

size_t env::sets_that_fit(const EnvAssignment* vars, size_t count) {
    const uint8_t* data = loaded_data();
    if (data == nullptr) {
        fprintf(stderr, "Error: environment not loaded\n");
        return 0;
    }
    return sets_fitting(data, vars, count);
}

int hs_setenv(const char* name, const char* value) {
    const EnvAssignment one{name, value};
    return env::set_many(&one, 1);
}

int env::for_each(void (*fn)(const char* entry, size_t len, void* context), void* context) {
    const uint8_t* data = loaded_data();
    if (data == nullptr) {
        fprintf(stderr, "Error: environment not loaded\n");
        return -1;
    }
    EnvCursor cur{data};
    size_t start = 0;
    size_t len = 0;
    for (;;) {
        switch (next_entry(cur, &start, &len)) {
            case Step::kEntry:
                fn(reinterpret_cast<const char*>(data + start), len, context);
                break;
            case Step::kEnd:
                return 0;
            case Step::kNotTerminated:
                return -1;
        }
    }
}

int hs_printenv() {
    return env::for_each(
        [](const char* entry, size_t len, void*) {
            fwrite(entry, 1, len, stdout);
            fputc('\n', stdout);
        },
        nullptr);
}
