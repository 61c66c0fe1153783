// The product EEPROM on "/dev/i2c-3", backed by ROOT/sim/eeprom.bin (address 0 first).
//
// The platform driver takes the register address from the first byte of a read buffer
// and replaces it with the byte stored there.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sim/devices.h"
#include "sim/state.h"

namespace sim::detail {

namespace {

constexpr unsigned long kI2cSlave = 0x0703;
constexpr unsigned long kAddressWidth = 0x709;  // one-byte register addresses
constexpr unsigned long kDataWidth = 0x70A;     // one-byte data
constexpr unsigned long kEepromAddress = 0xA0;  // the 8-bit form the driver takes

}  // namespace

int open_eeprom(int flags) {
    int fd = ::open((state().root + "/sim/eeprom.bin").c_str(), O_RDONLY | (flags & O_CLOEXEC));
    if (fd < 0) {
        return fail(ENOENT);
    }
    OpenFile f;
    f.kind = Kind::eeprom;
    f.dev = "/dev/i2c-3";
    f.accmode = flags & O_ACCMODE;
    state().files[fd] = f;
    return fd;
}

ssize_t eeprom_read(int fd, void* buf, size_t count) {
    if (count == 0) {
        return 0;
    }
    auto* bytes = static_cast<uint8_t*>(buf);
    struct stat st;
    {
        ErrnoGuard keep;
        if (::fstat(fd, &st) != 0) {
            st.st_size = 0;
        }
    }
    const off_t first = bytes[0];
    for (size_t i = 0; i < count; ++i) {
        off_t address = first + off_t(i);
        if (address >= st.st_size) {
            return fail(EIO);
        }
        bool ok = false;
        {
            ErrnoGuard keep;
            ok = ::pread(fd, bytes + i, 1, address) == 1;
        }
        if (!ok) {
            return fail(EIO);
        }
    }
    return ssize_t(count);
}

int eeprom_ioctl(unsigned long request, unsigned long value) {
    switch (request) {
        case kI2cSlave:
            return value == kEepromAddress ? 0 : fail(EINVAL);
        case kAddressWidth:
        case kDataWidth:
            return 0;
        default:
            return fail(ENOTTY);
    }
}

}  // namespace sim::detail
