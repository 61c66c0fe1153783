// The simulated camera: the platform seam implemented over a device root folder.
//
// Every absolute path the tool uses is resolved inside the root; MTD devices are files
// ROOT/dev/mtdN with a ROOT/dev/mtdN.conf beside them; shell commands are carried out
// by the simulator itself; sleeps advance a virtual clock. See the README for the whole
// contract. This header is the in-process API for tests and the simulator's executables.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace sim {

// Selects the camera root for this process and resets every piece of simulator state
// (open devices, request counters, virtual clock, statistics, power cut).
void set_root(const std::string& root);
const std::string& root();

// The host path of a path as the tool sees it (absolute paths rooted, links kept inside
// the root, relative paths unchanged).
std::string resolve(const std::string& path);

// Virtual microseconds slept since set_root.
uint64_t clock_us();

struct DeviceStats {
    uint64_t read = 0;     // bytes
    uint64_t written = 0;  // bytes
    uint64_t erased = 0;   // erase blocks
};
// Per device node used ("/dev/mtd1"), the traffic since set_root.
std::map<std::string, DeviceStats> stats();

// Calls of open naming this path (as the tool sees it: "/dev/shm/updateFM.bin"), failed
// ones included, since set_root.
uint64_t opens(const std::string& path);

// Flash changes (blocks erased, NAND pages programmed, 4 KiB NOR pieces) since set_root.
uint64_t flash_changes();

// Arms the power cut: the process dies by SIGKILL during its n-th flash change from now,
// leaving that change torn. 0 disarms.
void arm_powercut(uint64_t n);

// Arms the pause: before its n-th flash change from now, the process writes its pid to
// ROOT/sim/paused and waits (in real time, two minutes at most) until that file is
// removed, so that a test can act while the run holds its place. 0 disarms.
void arm_pause(uint64_t n);

// Runs fn in a forked child under the current root and returns the wait status. Use it
// for code that may be killed by an armed power cut or that calls exit.
int run_in_child(const std::function<int()>& fn);

// Writes ROOT/sim/clock and ROOT/sim/stats; executables do it at normal exit.
void write_exit_files();

// The camera folder the simulator's executables use: UPDATE_SIM_ROOT, or "camera" in the
// current directory when it is unset or empty.
std::string root_from_environment();

// True when dir holds a simulated camera: ROOT/dev/mtd0 or ROOT/proc/mtd exists.
bool holds_camera(const std::string& dir);

// For the simulator's executables: takes the root from root_from_environment(), the power
// cut from UPDATE_SIM_POWERCUT and the pause from UPDATE_SIM_PAUSE, and arranges
// write_exit_files at exit. Returns false when the root folder does not exist.
bool init_from_environment();

}  // namespace sim
