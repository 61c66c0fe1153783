// The guest's /usr/sbin/flash_erase: erases an MTD device block by block, skipping bad
// blocks, as the camera's own erase program does for `flash_erase DEV 0 0`.
//
// Usage: flash_erase DEV START COUNT. START is a byte offset (a multiple of the erase
// size), COUNT a number of erase blocks; 0 means every block up to the end. Prints nothing
// on success and exits 0; exits 1 with a message when DEV is not an MTD device or a
// request fails.
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool parse_number(const char* text, unsigned long long* value) {
    char* end = nullptr;
    errno = 0;
    *value = std::strtoull(text, &end, 0);
    return errno == 0 && end != text && *end == '\0';
}

int erase_device(const char* dev, unsigned long long start, unsigned long long count) {
    int fd = open(dev, O_RDWR);
    if (fd < 0) {
        std::fprintf(stderr, "flash_erase: %s: %s\n", dev, std::strerror(errno));
        return 1;
    }
    int status = 0;
    mtd_info_user info{};
    if (ioctl(fd, MEMGETINFO, &info) != 0) {
        std::fprintf(stderr, "flash_erase: %s: not an MTD device: %s\n", dev, std::strerror(errno));
        status = 1;
    } else if (info.erasesize == 0 || start % info.erasesize != 0 || start >= info.size) {
        std::fprintf(stderr, "flash_erase: %s: bad start offset %llu\n", dev, start);
        status = 1;
    } else {
        unsigned long long end = info.size;
        if (count != 0 && start + count * info.erasesize < end) {
            end = start + count * info.erasesize;
        }
        for (unsigned long long block = start; block < end; block += info.erasesize) {
            long long offset = static_cast<long long>(block);
            int bad = ioctl(fd, MEMGETBADBLOCK, &offset);
            if (bad < 0) {
                std::fprintf(stderr, "flash_erase: %s: bad-block query at 0x%llx: %s\n", dev, block,
                             std::strerror(errno));
                status = 1;
                break;
            }
            if (bad > 0) {
                continue;
            }
            erase_info_user region{static_cast<__u32>(block), info.erasesize};
            if (ioctl(fd, MEMERASE, &region) != 0) {
                std::fprintf(stderr, "flash_erase: %s: erase at 0x%llx: %s\n", dev, block,
                             std::strerror(errno));
                status = 1;
                break;
            }
        }
    }
    close(fd);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned long long start = 0;
    unsigned long long count = 0;
    if (argc != 4 || !parse_number(argv[2], &start) || !parse_number(argv[3], &count)) {
        std::fprintf(stderr, "usage: flash_erase DEV START COUNT\n");
        return 1;
    }
    return erase_device(argv[1], start, count);
}
