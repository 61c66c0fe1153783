// `camera-sim boot` and `camera-sim env`: the boot loader's view of a camera.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "common/types.h"
#include "sim/camera/boot_count.h"
#include "sim/camera/boot_env.h"
#include "sim/camera/camera.h"
#include "sim/camera/flash_view.h"

namespace {

// Whether the kernel partition of the slot holds anything to start: the boot loader's
// read begins with the first page of the first good block, which an erased partition
// leaves all 0xFF. 0 holds data, 6 nothing to start, 1 after a message.
int kernel_check(const std::string& root, int slot) {
    FlashView dev;
    std::string why;
    if (!dev.load(root, kPartKer1 + slot - 1, &why)) {
        std::fprintf(stderr, "camera-sim: %s\n", why.c_str());
        return 1;
    }
    for (uint64_t block = 0; block < dev.blocks(); ++block) {
        if (dev.block_bad(block)) {
            continue;
        }
        std::string page;
        if (!dev.read(block * dev.device().erasesize, dev.page_size(), page)) {
            std::fprintf(stderr, "camera-sim: cannot read %s\n", dev.device().host.c_str());
            return 1;
        }
        if (!all_erased(page)) {
            return 0;
        }
        break;
    }
    std::fprintf(stderr, "boot: no kernel in ker%d\n", slot);
    return 6;
}

}  // namespace

int camera_boot(const std::string& dir, bool fail) {
    BootEnv env;
    if (boot_env_read(dir, &env) != 0) {
        return 1;
    }
    if (env.chosen == 0) {
        std::fprintf(stderr, "boot: no valid environment\n");
        return 4;
    }
    BootTexts texts;
    if (const int rc = boot_count_and_choose(dir, env.chosen, env.copy[env.chosen - 1].flag,
                                             env.entries, &texts);
        rc != 0) {
        return rc;
    }
    const int kernel = boot_kernel_slot(texts.command);
    const int rootfs = boot_rootfs_slot(texts.bootargs);
    const char* command = texts.fallback ? "altbootcmd" : "bootcmd";
    if (kernel == 0) {
        std::fprintf(stderr, "boot: %s names no kernel slot after \"ker\"\n", command);
        return 5;
    }
    if (kernel == kBothSlotsNamed) {
        std::fprintf(stderr, "boot: %s loads kernels of both slots (ker1 and ker2)\n", command);
        return 5;
    }
    if (rootfs == 0) {
        std::fprintf(stderr, "boot: bootargs names no root file system slot after \"=fs\"\n");
        return 5;
    }
    if (rootfs == kBothSlotsNamed) {
        std::fprintf(stderr,
                     "boot: bootargs names the root file systems of both slots (ubi.mtd=fs1 and "
                     "ubi.mtd=fs2)\n");
        return 5;
    }
    // Nothing started: the kernel's command line keeps what the last boot wrote.
    if (const int rc = kernel_check(dir, kernel); rc != 0) {
        return rc;
    }
    if (fail) {
        // The kernel starts but the system never reaches userspace: nothing runs that
        // would see a command line, and nothing ends the trial.
        std::printf("boot: kernel ker%d rootfs fs%d\n", kernel, rootfs);
        std::printf("boot: the system stops before userspace\n");
        return kernel != rootfs ? 3 : 0;
    }
    const std::string path = dir + "/proc/cmdline";
    std::ofstream cmdline(path, std::ios::binary | std::ios::trunc);
    cmdline << texts.bootargs << "\n";
    cmdline.close();
    if (!cmdline) {
        std::fprintf(stderr, "camera-sim: cannot write %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return 1;
    }
    std::printf("boot: kernel ker%d rootfs fs%d\n", kernel, rootfs);
    if (kernel != rootfs) {
        std::fprintf(stderr, "boot: kernel and root file system of different slots\n");
        return 3;
    }
    return 0;
}

int camera_env(const std::string& dir) {
    BootEnv env;
    if (boot_env_read(dir, &env) != 0) {
        return 1;
    }
    for (int c = 0; c < 2; ++c) {
        if (!env.copy[c].readable) {
            std::printf("copy%d: unreadable, its first erase block is bad\n", c + 1);
            continue;
        }
        std::printf("copy%d: crc %s flag %u\n", c + 1, env.copy[c].crc_good ? "good" : "bad",
                    unsigned(env.copy[c].flag));
    }
    for (const auto& e : env.entries) {
        std::printf("%s\n", e.c_str());
    }
    if (env.chosen == 0) {
        std::fprintf(stderr, "camera-sim: neither environment copy is valid\n");
        return 1;
    }
    return 0;
}
