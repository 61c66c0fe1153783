// update-sim: the tool linked with the simulated camera.
#include <cstdio>
#include <cstdlib>

#include "cli/cli.h"
#include "sim/sim.h"

int main(int argc, char** argv) {
    if (!sim::init_from_environment()) {
        const char* dir = std::getenv("UPDATE_SIM_ROOT");
        std::fprintf(stderr,
                     "update-sim: no simulated camera at %s (create one with: camera-sim init "
                     "%s)\n",
                     dir != nullptr && dir[0] != '\0' ? dir : "camera",
                     dir != nullptr && dir[0] != '\0' ? dir : "camera");
        return 125;
    }
    // Scanned with the camera's program name, so option diagnostics read as there.
    static char name[] = "update";
    argv[0] = name;
    update_main(argc, argv);
}
