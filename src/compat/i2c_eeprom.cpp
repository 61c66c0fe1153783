// The product EEPROM on I2C bus 3: one-byte register addresses, one-byte data.
#include <fcntl.h>

#include <cstdio>

#include "compat/compat.h"
#include "platform/sys.h"

namespace {

constexpr unsigned long kI2cSlave = 0x0703;
// The bus address as the platform driver takes it: the 8-bit form of 0x50.
constexpr unsigned long kEepromAddress = 0xA0;
// The platform driver's register-address width and data width settings.
constexpr unsigned long kI2cRegWidth = 0x709;
constexpr unsigned long kI2cDataWidth = 0x70A;

}  // namespace

int i2c_eeprom_open() {
    const int fd = sys::open("/dev/i2c-3", O_RDWR);
    if (fd < 0) {
        puts("Unable to open i2c bus 3!!!");
        return fd;
    }
    sys::ioctl(fd, kI2cSlave, kEepromAddress);
    return fd;
}

// The driver reads the register address from the buffer byte and replaces it with the
// data, so each byte costs one read call.
int i2c_eeprom_read(int fd, unsigned first, unsigned count, uint8_t* buffer) {
    if (buffer == nullptr) {
        return -1;
    }
    sys::ioctl(fd, kI2cRegWidth, 0UL);
    sys::ioctl(fd, kI2cDataWidth, 0UL);
    for (unsigned i = 0; i < count; ++i) {
        const unsigned address = first + i;
        buffer[i] = uint8_t(address);
        const ssize_t got = sys::read(fd, &buffer[i], 1);
        if (got < 0) {
            printf("dm2016 read addr 0x%x error. \n", address);
            return int(got);
        }
    }
    return 0;
}

void i2c_eeprom_close(int fd) {
    sys::close(fd);
}
