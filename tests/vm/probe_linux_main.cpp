// The probe on the camera's platform: run in the virtual machine against the MTD driver.
#include "vm/probe.h"

int main(int argc, char** argv) {
    return probe_main(argc, argv);
}
