#include "sim/camera/camera.h"

int camera_sim_main(int, char**) { return 1; }
