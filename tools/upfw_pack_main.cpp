/*
 * Process entry point: upfw_pack_main gets the arguments unchanged, and its result becomes the
 * exit status.
 */
#include "tools/pack.h"

int main(int argc, char** argv) {
    return upfw_pack_main(argc, argv);
}
