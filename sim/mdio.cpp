// The system-on-chip's MDIO controller, behind "/dev/mem" and the register calls.
//
// Registers of the 1024-byte window at 0x10050000: command 0x3C0 (bit 20 busy; writing
// 0x120000 | phy << 8 | reg starts a read), data 0x3C4 (bits 16-31 the value read) and
// status 0x3D0 (bit 0: the read failed). camera.conf's `mdio` chooses how the controller
// behaves and `phy_id` what PHY address 4 answers in register 2.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>

#include "platform/sys.h"
#include "sim/conf.h"
#include "sim/devices.h"
#include "sim/state.h"

namespace sim::detail {

namespace {

constexpr off_t kWindowBase = 0x10050000;
constexpr size_t kWindowSize = 1024;
constexpr size_t kCommand = 0x3C0;
constexpr size_t kData = 0x3C4;
constexpr size_t kStatus = 0x3D0;
constexpr uint32_t kBusy = 1u << 20;
constexpr uint32_t kReadOp = 0x120000;
constexpr unsigned kIdPhy = 4;
constexpr unsigned kIdRegister = 2;

struct Window {
    uint32_t regs[kWindowSize / 4] = {};
    std::string mode;
    uint32_t phy_id = 0x001c;
    bool pending = false;
    unsigned phy = 0;
    unsigned reg = 0;
};

std::map<const void*, std::unique_ptr<Window>>& windows() {
    static std::map<const void*, std::unique_ptr<Window>> w;
    return w;
}

Window* window_of(const void* base) {
    auto it = windows().find(base);
    return it == windows().end() ? nullptr : it->second.get();
}

std::string mdio_mode() {
    std::string mode = camera_conf()["mdio"];
    return mode.empty() ? "ok" : mode;
}

uint32_t answer(const Window& w) {
    if (w.phy != kIdPhy) {
        return 0xFFFF;  // no PHY there: the bus floats high
    }
    return w.reg == kIdRegister ? (w.phy_id & 0xFFFF) : 0;
}

uint32_t poll_command(Window& w) {
    uint32_t& cmd = w.regs[kCommand / 4];
    if (w.mode == "busy") {
        return cmd | kBusy;
    }
    if (w.pending && w.mode != "stuck") {
        w.pending = false;
        const bool failed = w.mode == "error";
        w.regs[kData / 4] = failed ? 0 : answer(w) << 16;
        w.regs[kStatus / 4] = failed ? 1 : 0;
        cmd &= ~kBusy;
    }
    return w.pending ? (cmd | kBusy) : (cmd & ~kBusy);
}

}  // namespace

int open_mem(int flags) {
    bool absent = false;
    {
        ErrnoGuard keep;
        absent = mdio_mode() == "absent";
    }
    if (absent) {
        return fail(ENOENT);
    }
    // Any real descriptor does: the registers are reached through the mapping only.
    int fd = ::open("/dev/null", O_RDWR | (flags & O_CLOEXEC));
    if (fd < 0) {
        return -1;
    }
    OpenFile f;
    f.kind = Kind::mem;
    f.dev = "/dev/mem";
    f.accmode = flags & O_ACCMODE;
    state().files[fd] = f;
    return fd;
}

}  // namespace sim::detail

namespace sys {

using namespace sim::detail;

void* map_registers(int fd, off_t physical, size_t length) {
    auto it = state().files.find(fd);
    if (it == state().files.end() || it->second.kind != Kind::mem) {
        errno = ::fcntl(fd, F_GETFD) < 0 ? EBADF : ENODEV;
        return nullptr;
    }
    Conf conf;
    {
        ErrnoGuard keep;
        conf = camera_conf();
    }
    std::string mode = conf["mdio"].empty() ? "ok" : conf["mdio"];
    if (mode == "unmappable") {
        errno = EPERM;
        return nullptr;
    }
    if (physical != kWindowBase || length == 0 || length > kWindowSize) {
        errno = EINVAL;
        return nullptr;
    }
    auto w = std::make_unique<Window>();
    w->mode = mode;
    if (!conf["phy_id"].empty()) {
        w->phy_id = uint32_t(std::strtoul(conf["phy_id"].c_str(), nullptr, 0));
    }
    void* base = w->regs;
    windows()[base] = std::move(w);
    return base;
}

int unmap_registers(void* base, size_t /*length*/) {
    if (windows().erase(base) == 0) {
        return fail(EINVAL);
    }
    return 0;
}

uint32_t reg_read32(void* base, size_t offset) {
    Window* w = window_of(base);
    if (w == nullptr || offset % 4 != 0 || offset >= kWindowSize) {
        return 0;
    }
    if (offset == kCommand) {
        return poll_command(*w);
    }
    return w->regs[offset / 4];
}

void reg_write32(void* base, size_t offset, uint32_t value) {
    Window* w = window_of(base);
    if (w == nullptr || offset % 4 != 0 || offset >= kWindowSize) {
        return;
    }
    w->regs[offset / 4] = value;
    if (offset == kCommand && (value & kReadOp) == kReadOp) {
        w->pending = true;
        w->phy = (value >> 8) & 0x1F;
        w->reg = value & 0x1F;
        w->regs[kStatus / 4] = 0;
    }
}

}  // namespace sys
