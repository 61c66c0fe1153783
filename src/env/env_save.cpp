// Saving the image to both copies: the other copy first, then the current one.
#include <fcntl.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "env/env_store.h"

namespace {

int other_copy(int copy) {
    return copy == 1 ? 2 : 1;
}

void next_flag(uint8_t* image, int flag_rule) {
    if (flag_rule == 1) {
        image[4] = kFlagActive;
    } else if (flag_rule == 2) {
        image[4] = uint8_t(image[4] + 1);
    }
}

int close_reporting(UniqueFd& fd, const EnvDevice& dev) {
    if (fd.close() != 0) {
        fprintf(stderr, "I/O error on %s: %s\n", dev.node, strerror(errno));
        return -1;
    }
    return 0;
}

}  // namespace

int env_mark_obsolete(int copy, int fd, off_t offset) {
    if (sys::lseek(fd, offset, SEEK_SET) == -1) {
        fprintf(stderr, "Cannot seek to set the flag on %s \n", env_device(copy).node);
        return -1;
    }
    // Programming a single byte to 0 needs no erase: flash bits only go from 1 to 0.
    const uint8_t obsolete = kFlagObsolete;
    const ssize_t rc = sys::write(fd, &obsolete, 1);
    if (rc != 1) {
        perror("Could not set obsolete flag");
        return -1;
    }
    return 0;
}

bool env_copy_reads_back(int copy, int fd) {
    const EnvDevice& dev = env_device(copy);
    const uint8_t* image = env_store().image.get();
    ByteBuffer back(static_cast<uint8_t*>(std::malloc(kEnvCopySize)));
    if (!back) {
        fprintf(stderr, "Cannot malloc %u bytes: %s\n", unsigned(kEnvCopySize), strerror(errno));
        return false;
    }
    if (mtd_read_range(copy, fd, back.get(), kEnvCopySize, dev.copy_offset, dev.flash_type) !=
        ssize_t(kEnvCopySize)) {
        return false;
    }
    if (env_stored_crc(back.get()) != env_data_crc(back.get()) ||
        std::memcmp(back.get(), image, kEnvCopySize) != 0) {
        fprintf(stderr, "Verify error on %s\n", dev.node);
        return false;
    }
    return true;
}

int env_write_copy(int current_fd, int target_fd, int target) {
    EnvStore& env = env_store();
    uint8_t* image = env.image.get();
    const EnvDevice& current = env_device(env.current_copy);
    const EnvDevice& dev = env_device(target);
    next_flag(image, env.flag_rule);
    // From the erase on, the copy holds nothing valid until it has been read back.
    env.known_good[target - 1] = false;
    const ssize_t rc = mtd_write_range(target, target_fd, image, current.copy_size, dev.copy_offset,
                                       dev.flash_type);
    if (rc < 0) {
        return int(rc);
    }
    // A copy that programmed without an error can still read back wrong (cells that do
    // not hold their charge): it counts only once it reads back as written, and the
    // other copy is not touched before that.
    if (!env_copy_reads_back(target, target_fd)) {
        return -1;
    }
    env.known_good[target - 1] = true;
    if (env.flag_rule == 1) {
        env_mark_obsolete(env.current_copy, current_fd, off_t(current.copy_offset) + 4);
    }
    return 0;
}

int hs_env_save() {
    EnvStore& env = env_store();
    // Only an image that came whole from the load (a good copy or the default) is ever
    // written: anything else would replace a good copy on flash.
    if (!env.image) {
        fprintf(stderr, "Error: environment not loaded\n");
        return -1;
    }
    if (env.saves_held) {
        return 0;
    }
    const int cur = env.current_copy;
    const int oth = other_copy(cur);
    const EnvDevice& cur_dev = env_device(cur);
    const EnvDevice& oth_dev = env_device(oth);

    UniqueFd cur_fd(sys::open(cur_dev.node, O_RDWR));
    if (!cur_fd.ok()) {
        fprintf(stderr, "Can't open %s: %s\n", cur_dev.node, strerror(errno));
        return -1;
    }
    int result = 0;
    UniqueFd oth_fd(sys::open(oth_dev.node, O_RDWR));
    if (!oth_fd.ok()) {
        fprintf(stderr, "Can't open %s: %s\n", oth_dev.node, strerror(errno));
        result = -1;
    } else {
        if (env_write_copy(cur_fd.get(), oth_fd.get(), oth) != 0) {
            result = -1;
        }
        // The current copy is rewritten only while the other one is known good, or when
        // it holds nothing valid itself: a power cut during its erase must leave one
        // valid copy behind.
        if (!env.known_good[cur - 1] || env.known_good[oth - 1]) {
            const int rc = env_write_copy(cur_fd.get(), cur_fd.get(), cur);
            if (rc != 0) {
                result = rc;
            }
        }
        if (close_reporting(oth_fd, oth_dev) != 0) {
            result = -1;
        }
    }
    if (close_reporting(cur_fd, cur_dev) != 0) {
        result = -1;
    }
    // The next save must start with the copy that is not valid and keep the valid one
    // to the end, so a failed write makes the copy known good the current one.
    if (!env.known_good[cur - 1] && env.known_good[oth - 1]) {
        env.current_copy = oth;
    }
    return result;
}
