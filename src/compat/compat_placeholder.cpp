// Placeholder until the compatibility gate lands.
#include "compat/compat.h"

int upfw_check_image(const char*, char*) { return 0; }
