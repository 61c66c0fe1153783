#include "sim/camera/camera.h"

int main(int argc, char** argv) {
    return camera_sim_main(argc, argv);
}
