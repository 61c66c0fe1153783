// Placeholder until the simulator lands: the host's own calls, unrooted.
#include "platform/linux.cpp"  // NOLINT
#include "sim/sim.h"

namespace sim {
static std::string g_root;
void set_root(const std::string& r) { g_root = r; }
const std::string& root() { return g_root; }
std::string resolve(const std::string& path) { return path; }
uint64_t clock_us() { return 0; }
std::map<std::string, DeviceStats> stats() { return {}; }
uint64_t flash_changes() { return 0; }
void arm_powercut(uint64_t) {}
int run_in_child(const std::function<int()>& fn) { return fn(); }
void write_exit_files() {}
bool init_from_environment() { return true; }
}  // namespace sim
