// The system-on-chip's MDIO controller, reached through its register window in /dev/mem.
#include <fcntl.h>

#include <cstdio>

#include "compat/compat.h"
#include "platform/sys.h"

namespace {

constexpr off_t kMdioBase = 0x10050000;
constexpr size_t kMdioWindow = 1024;
constexpr size_t kRegCommand = 0x3C0;
constexpr size_t kRegData = 0x3C4;
constexpr size_t kRegStatus = 0x3D0;
constexpr uint32_t kCommandBusy = 1u << 20;
constexpr uint32_t kCommandRead = 0x120000;
constexpr uint32_t kStatusFailed = 1u;

constexpr int kIdlePolls = 1000;
constexpr useconds_t kIdlePause = 100;
constexpr int kCompletionTries = 100;
constexpr useconds_t kCompletionPause = 5000;

int mem_fd = -1;
void* registers = nullptr;

// Unmaps the window on every way out of a probe.
struct MdioSession {
    MdioSession() = default;
    MdioSession(const MdioSession&) = delete;
    MdioSession& operator=(const MdioSession&) = delete;
    ~MdioSession() { mdio_unmap(); }
};

}  // namespace

int mdio_map() {
    mem_fd = sys::open("/dev/mem", O_RDWR | O_SYNC);
    if (mem_fd < 0) {
        // Worded as the camera has always printed it: callers and the field match this text.
        puts("Faile to open /dev/mem .");
        mem_fd = -1;
        return -1;
    }
    registers = sys::map_registers(mem_fd, kMdioBase, kMdioWindow);
    if (registers == nullptr) {
        printf("mmap phyaddr %#x failed !\n", unsigned(kMdioBase));
        sys::close(mem_fd);
        mem_fd = -1;
        return -1;
    }
    return 0;
}

void mdio_unmap() {
    if (registers != nullptr) {
        sys::unmap_registers(registers, kMdioWindow);
    }
    if (mem_fd > 0) {
        sys::close(mem_fd);
    }
    registers = nullptr;
    mem_fd = -1;
}

// At most 999 reads of the command register, about 100 ms of pauses.
int mdio_wait_idle() {
    if (registers == nullptr) {
        return 0;
    }
    int count = kIdlePolls;
    while (--count > 0) {
        if ((sys::reg_read32(registers, kRegCommand) & kCommandBusy) == 0) {
            return count;
        }
        sys::usleep(kIdlePause);
    }
    return 0;
}

int mdio_read_phy_reg(uint8_t phy, uint8_t reg) {
    if (mdio_map() != 0) {
        return -1;
    }
    const MdioSession session;
    if (mdio_wait_idle() == 0) {
        puts("\n ======== mdio not ready, use new phy 8211 ===== ");
        return 0;
    }
    sys::reg_write32(registers, kRegCommand, 0);
    sys::reg_write32(registers, kRegCommand, kCommandRead | uint32_t(phy) << 8 | reg);
    bool done = false;
    for (int i = 0; i < kCompletionTries && !done; ++i) {
        done = mdio_wait_idle() != 0;
        if (!done) {
            sys::usleep(kCompletionPause);
        }
    }
    if (!done || (sys::reg_read32(registers, kRegStatus) & kStatusFailed) != 0) {
        return 0;
    }
    return int(sys::reg_read32(registers, kRegData) >> 16);
}
