// Compatibility gate: whether an image fits the running camera.
#pragma once

#include <cstddef>

constexpr size_t kResultTextSize = 256;

// 0 when the image may be used; otherwise a negative code, with the refusal formatted
// into result_text (kResultTextSize bytes) and reported on standard error.
int upfw_check_image(const char* image_path, char* result_text);
