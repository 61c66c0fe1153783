// Choosing between two copies that both have a good CRC, by their flag bytes.
#include "env/env_store.h"

namespace {

// Both on NOR: the active copy wins; an erased flag (0xFF) loses to a programmed one.
int choose_active_obsolete(uint8_t a, uint8_t b) {
    if (a == kFlagActive && b == kFlagObsolete) {
        return 1;
    }
    if (a == kFlagObsolete && b == kFlagActive) {
        return 2;
    }
    if (a == b) {
        return 1;
    }
    if (a == 0xFF) {
        return 1;
    }
    if (b == 0xFF) {
        return 2;
    }
    return 1;
}

// Both on NAND: every write adds one modulo 256, so the higher counter is the newer copy,
// except across the wrap from 255 to 0.
int choose_counter(uint8_t a, uint8_t b) {
    if (a == 255 && b == 0) {
        return 2;
    }
    if (a == 0 && b == 255) {
        return 1;
    }
    return b > a ? 2 : 1;
}

}  // namespace

int env::choose_copy(int flag_rule, bool crc1_good, bool crc2_good, uint8_t flag1, uint8_t flag2) {
    if (crc1_good != crc2_good) {
        return crc1_good ? 1 : 2;
    }
    if (!crc1_good) {
        return 0;
    }
    return flag_rule == 1 ? choose_active_obsolete(flag1, flag2) : choose_counter(flag1, flag2);
}
