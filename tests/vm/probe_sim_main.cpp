// The probe on the simulated camera named by UPDATE_SIM_ROOT.
#include <cstdio>

#include "sim/sim.h"
#include "vm/probe.h"

int main(int argc, char** argv) {
    if (!sim::init_from_environment()) {
        std::fprintf(stderr, "probe: no simulated camera\n");
        return 125;
    }
    return probe_main(argc, argv);
}
