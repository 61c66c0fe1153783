#include "cli/run_state.h"

RunState& run_state() {
    static RunState state = {"/dev/shm/updateFM.bin", 0, 0, 0, {}, {}, {}, 0, 0, 0, 0};
    return state;
}
