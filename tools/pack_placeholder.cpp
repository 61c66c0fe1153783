/*
 * Defines a pack_image that ignores its request and returns 1, the value pack_test_image also uses
 * for failure.
 */
#include "tools/pack.h"

int pack_image(const PackRequest&) { return 1; }
