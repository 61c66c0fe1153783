// The AI rule: the image must support the AI variant the camera carries.
#include <cstdio>

#include "compat/compat.h"

namespace {

// Characters 26-27 of the product code name the AI variant; each has one bit of the
// image's capability mask. Bit 4 belongs to no variant.
struct AiVariant {
    char first;
    char second;
    int bit;
};
constexpr AiVariant kAiVariants[] = {
    {'1', '0', 0}, {'1', 'C', 1}, {'1', 'B', 2}, {'1', 'A', 3}, {'2', 'A', 5}, {'2', 'B', 6},
};

int ai_bit(char first, char second) {
    for (const AiVariant& v : kAiVariants) {
        if (v.first == first && v.second == second) {
            return v.bit;
        }
    }
    return -1;
}

}  // namespace

int upfw_check_ai(const UpgradeImageHeader& header, char* product_code) {
    const AiCapabilityMask mask = image_ai_mask(header);
    printf("====ai_upfw_val=%lld======\n", static_cast<long long>(mask));
    chipinfo_fixup_ai(product_code);
    const int bit = ai_bit(product_code[26], product_code[27]);
    if (bit < 0) {
        return 0;
    }
    return (mask >> bit) & 1u ? 0 : -1;
}
