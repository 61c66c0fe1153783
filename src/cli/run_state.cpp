#include "cli/run_state.h"

#include <cstring>

static_assert(sizeof kDefaultImagePath <= kImagePathSize);

RunState& run_state() {
    static RunState state = [] {
        RunState s{};
        memcpy(s.image_path, kDefaultImagePath, sizeof kDefaultImagePath);
        return s;
    }();
    return state;
}
