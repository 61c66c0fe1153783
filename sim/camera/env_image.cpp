// The environment copies of a new simulated camera, written by the tool's own store.
#include "sim/camera/env_image.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "env/env.h"
#include "env/env_store.h"
#include "sim/sim.h"

namespace {

// The store works on the simulator's current camera: it is pointed at root for one
// operation, then back at the caller's camera, with the store's image released.
class OnCamera {
  public:
    explicit OnCamera(const std::string& root) : previous_(sim::root()) {
        sim::set_root(root);
        // The environment is the only flash camera-sim writes through the simulator, so
        // this is where its power cut applies.
        const char* cut = std::getenv("UPDATE_SIM_POWERCUT");
        if (cut != nullptr) {
            sim::arm_powercut(std::strtoull(cut, nullptr, 10));
        }
    }
    ~OnCamera() {
        hs_env_free();
        sim::set_root(previous_);
    }
    OnCamera(const OnCamera&) = delete;
    OnCamera& operator=(const OnCamera&) = delete;

  private:
    std::string previous_;
};

// Factory programming: writes one copy only, holding these variables in order (none: an
// empty environment) with a good CRC and the given flag byte, through the store's own
// read-modify-write of a copy's range. The other copy and the loaded image are not
// touched. 0, or -1 after a message.
int format_copy(int copy, uint8_t flag, const EnvAssignment* vars, size_t count) {
    if (copy != 1 && copy != 2) {
        return -1;
    }
    ByteBuffer image(static_cast<uint8_t*>(std::calloc(1, kEnvCopySize)));
    if (!image) {
        std::fprintf(stderr, "Not enough memory for environment (%ld bytes)\n", long(kEnvCopySize));
        return -1;
    }
    // Reading the copy records the device's flash type, which the write needs.
    EnvDevice& dev = env_device(copy);
    if (hs_env_read_copy(copy, image.get()) != 0) {
        return -1;
    }
    std::memset(image.get(), 0, kEnvCopySize);
    for (size_t i = 0; i < count; ++i) {
        if (env_put(env_data(image.get()), vars[i].name, vars[i].value) != 0) {
            return -1;
        }
    }
    image.get()[4] = flag;
    env_store_crc(image.get());

    UniqueFd fd(sys::open(dev.node, O_RDWR));
    if (!fd.ok()) {
        std::fprintf(stderr, "Can't open %s: %s\n", dev.node, std::strerror(errno));
        return -1;
    }
    const ssize_t rc =
        mtd_write_range(copy, fd.get(), image.get(), kEnvCopySize, dev.copy_offset, dev.flash_type);
    if (fd.close() != 0) {
        std::fprintf(stderr, "I/O error on %s: %s\n", dev.node, std::strerror(errno));
        return -1;
    }
    return rc < 0 ? -1 : 0;
}

std::vector<EnvAssignment> assignments(const CameraEnvEntries& entries) {
    std::vector<EnvAssignment> vars;
    vars.reserve(entries.size());
    for (const auto& [name, value] : entries) {
        vars.push_back({name.c_str(), value.c_str()});
    }
    return vars;
}

}  // namespace

bool camera_env_fits(const CameraEnvEntries& entries) {
    // Each name occurs once here, so the entries simply follow each other.
    size_t at = kEnvDataOffset;
    for (const auto& [name, value] : entries) {
        // The entry, its NUL and the end marker's NUL.
        at += name.size() + 1 + value.size();
        if (at + 2 > kEnvCopySize) {
            std::fprintf(stderr, "camera-sim: the environment does not fit its %u bytes (at %s)\n",
                         kEnvDataCapacity, name.c_str());
            return false;
        }
        at += 1;
    }
    return true;
}

int camera_env_write(const std::string& root, const CameraEnvEntries& entries, bool nor,
                     bool env1_bad, bool env2_bad) {
    if (!camera_env_fits(entries)) {
        return 1;
    }
    OnCamera on(root);
    const std::vector<EnvAssignment> vars = assignments(entries);
    const uint8_t first_flag = nor ? 0 : 1;  // NOR: obsolete; NAND: counter 1
    if (env1_bad || env2_bad) {
        // A copy never goes into a bad block: that copy stays erased, and the tool cannot
        // load this environment. The good copy is programmed alone, as in the factory.
        for (int copy = 1; copy <= 2; ++copy) {
            const bool bad = copy == 1 ? env1_bad : env2_bad;
            if (!bad &&
                format_copy(copy, uint8_t(first_flag + copy - 1), vars.data(), vars.size()) != 0) {
                std::fprintf(stderr, "camera-sim: cannot write environment copy %d\n", copy);
                return 1;
            }
        }
        return 0;
    }
    // The factory leaves an empty environment in one copy; the first set then writes both
    // copies as the tool does. On NAND the seed is copy 2 with counter 0, which the save
    // turns into counters 1 (copy 1) and 2 (copy 2, current); on NOR the seed is copy 1,
    // and the save leaves copy 1 obsolete and copy 2 active.
    const int seed = nor ? 1 : 2;
    if (format_copy(seed, nor ? 1 : 0, nullptr, 0) != 0 || hs_env_load() != 0 ||
        env::set_many(vars.data(), vars.size()) != 0) {
        std::fprintf(stderr, "camera-sim: cannot write the environment copies\n");
        return 1;
    }
    return 0;
}
