// The character devices that are no flash: the product EEPROM on "/dev/i2c-3" and the
// physical-memory device "/dev/mem" behind which the MDIO registers sit.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace sim::detail {

// Both hand out real host descriptors (so descriptor numbers behave as on the camera)
// and enter them in the descriptor table. -1 with errno set on failure.
int open_eeprom(int flags);
int open_mem(int flags);

ssize_t eeprom_read(int fd, void* buf, size_t count);
int eeprom_ioctl(unsigned long request, unsigned long value);

}  // namespace sim::detail
