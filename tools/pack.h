// Builds upgrade images from component files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/types.h"

struct PackComponent {
    std::string file;          // empty: absent
    VersionWord version = 0;   // written also for an absent component
    DateWord date = 0;
};

struct PackRequest {
    PackComponent components[kComponentCount];
    uint64_t ai_mask = 0;
    std::string output;
};

// Writes the image. Returns 0, or 1 after printing a clear message to standard error.
int pack_image(const PackRequest& request);
