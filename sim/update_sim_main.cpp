// update-sim: the tool linked with the simulated camera.
#include <cstdio>
#include <cstdlib>

#include "cli/cli.h"
#include "sim/sim.h"

int main(int argc, char** argv) {
    if (!sim::init_from_environment()) {
        return 125;
    }
    // Scanned with the camera's program name, so option diagnostics read as there.
    static char name[] = "update";
    argv[0] = name;
    update_main(argc, argv);
}
