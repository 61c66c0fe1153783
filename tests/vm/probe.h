// The MTD rule probe (probe.cpp), started by one of two mains: the camera's platform in
// the virtual machine, or the simulator on the host.
#pragma once

int probe_main(int argc, char** argv);
