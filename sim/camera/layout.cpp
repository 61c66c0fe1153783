// The partition layout and the installed contents of a stock camera.
#include "sim/camera/camera.h"

namespace {

constexpr uint32_t KiB = 1024;
constexpr uint32_t MiB = 1024 * KiB;

// By partition index: uboot, env1, env2, ker1, ker2, fs1, fs2, cfg, oem, rsd, lorawanns.
constexpr uint32_t kSmall[kPartitionCount] = {256 * KiB, 512 * KiB, 512 * KiB, 512 * KiB,
                                              512 * KiB, 1 * MiB,   1 * MiB,   128 * KiB,
                                              128 * KiB, 128 * KiB, 128 * KiB};
constexpr uint32_t kFull[kPartitionCount] = {1 * MiB,  1 * MiB, 1 * MiB, 8 * MiB, 8 * MiB, 32 * MiB,
                                             32 * MiB, 4 * MiB, 4 * MiB, 4 * MiB, 4 * MiB};

}  // namespace

uint32_t camera_partition_size(int index, bool full) {
    return index < 0 || index >= kPartitionCount ? 0 : (full ? kFull : kSmall)[index];
}

uint32_t camera_installed_size(int index, bool full) {
    switch (index) {
        case kPartUboot:
            // One boot-loader build, padded to 128 KiB as in images.
            return 128 * KiB;
        case kPartKer1:
        case kPartKer2:
        case kPartFs1:
        case kPartFs2:
            // Half the partition less three pages: the last block used is partly written,
            // as after a real update, and bad blocks up to half the partition still fit.
            return camera_partition_size(index, full) / 2 - 3 * kCameraPageSize;
        default:
            return 0;
    }
}

uint8_t camera_pattern_byte(int index, uint32_t offset) {
    // A mixing hash of partition and offset: no short period, so a page written to the
    // wrong place or a skipped block changes every CRC.
    uint32_t x = offset ^ (uint32_t(index) << 27);
    x *= 0x9E3779B1u;
    x ^= x >> 15;
    x *= 0x85EBCA77u;
    x ^= x >> 13;
    return uint8_t(x);
}

std::string camera_bootargs(int slot) {
    return "mem=256M console=ttyAMA0,115200 ubi.mtd=fs" + std::to_string(slot) +
           " root=ubi0:rootfs rw rootfstype=ubifs init=/linuxrc";
}

std::string camera_bootcmd(int slot) {
    return "nand read 0x42000000 ker" + std::to_string(slot) + " 0x800000; bootm 0x42000000";
}
