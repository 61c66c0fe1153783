// The boot counting of the simulated boot loader (sim/camera/boot_count.h) and its save
// of the environment. The save is the boot loader's own, not the tool's store: the new
// entries go into the copy it did not start from, as the newer one (NAND: the counter
// plus one; NOR: flag 1, then the old copy's flag byte cleared to 0), so the copy it
// started from stays whole until the new one is. It goes through the simulated MTD
// devices, where UPDATE_SIM_POWERCUT tears it as it would the tool's writes.
#include <fcntl.h>
#include <sys/ioctl.h>
// After sys/ioctl.h, which defines the request macros it uses.
#include <mtd/mtd-user.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/sys.h"
#include "sim/camera/boot_count.h"
#include "sim/conf.h"
#include "sim/sim.h"

namespace {

constexpr uint8_t kNorActive = 1;
constexpr uint8_t kNorObsolete = 0;

constexpr size_t kCopySize = 0x40000;
constexpr size_t kDataOffset = 5;

// The CRC-32 of the copies (IEEE 802.3, reflected, preset and result inverted), bitwise:
// the boot loader's own.
uint32_t crc32_of(const std::string& data) {
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char byte : data) {
        c ^= byte;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
    }
    return c ^ 0xFFFFFFFFu;
}

// The copy's bytes: CRC-32, flag, the entries each ended by a NUL, the empty entry, zeros.
std::string copy_image(const std::vector<std::string>& entries, uint8_t flag, bool* fits) {
    std::string data;
    for (const std::string& e : entries) {
        data += e;
        data += '\0';
    }
    data += '\0';
    *fits = data.size() <= kCopySize - kDataOffset;
    data.resize(kCopySize - kDataOffset, '\0');
    const uint32_t crc = crc32_of(data);
    std::string bytes(kDataOffset, '\0');
    for (int i = 0; i < 4; ++i) {
        bytes[i] = char((crc >> (8 * i)) & 0xFF);
    }
    bytes[4] = char(flag);
    return bytes + data;
}

// Writes the copy at the start of /dev/mtdN: the erase blocks it covers erased and
// programmed again, the rest of a block larger than the copy written back as it was.
bool write_copy(int mtd, const std::string& copy) {
    const std::string node = "/dev/mtd" + std::to_string(mtd);
    const int fd = sys::open(node.c_str(), O_RDWR);
    if (fd < 0) {
        std::perror(("camera-sim: boot: open " + node).c_str());
        return false;
    }
    bool ok = false;
    mtd_info_user info{};
    if (sys::ioctl(fd, MEMGETINFO, &info) == 0 && info.erasesize != 0) {
        const uint32_t length =
            (uint32_t(copy.size()) + info.erasesize - 1) / info.erasesize * info.erasesize;
        std::string bytes(length, '\xff');
        ok = sys::pread(fd, bytes.data(), length, 0) == ssize_t(length);
        bytes.replace(0, copy.size(), copy);
        erase_info_user erase{0, length};
        ok = ok && sys::ioctl(fd, MEMERASE, &erase) == 0;
        // A NAND page, or NOR in pieces of 4 KiB.
        const uint32_t unit = info.type == MTD_NANDFLASH ? info.writesize : 4096;
        for (uint32_t at = 0; ok && at < length; at += unit) {
            ok = sys::pwrite(fd, bytes.data() + at, unit, at) == ssize_t(unit);
        }
    }
    if (!ok) {
        std::perror(("camera-sim: boot: saving the environment on " + node).c_str());
    }
    sys::close(fd);
    return ok;
}

// NOR: the copy started from is marked obsolete once the new one is whole.
bool mark_obsolete(int mtd) {
    const std::string node = "/dev/mtd" + std::to_string(mtd);
    const int fd = sys::open(node.c_str(), O_RDWR);
    const char flag = char(kNorObsolete);
    const bool ok = fd >= 0 && sys::pwrite(fd, &flag, 1, 4) == 1;
    if (!ok) {
        std::perror(("camera-sim: boot: marking " + node + " obsolete").c_str());
    }
    if (fd >= 0) {
        sys::close(fd);
    }
    return ok;
}

// Saves entries into the copy the start did not come from. 0, or 1 after a message.
int save(const std::string& root, int chosen, uint8_t flag,
         const std::vector<std::string>& entries) {
    const int to = chosen == 1 ? 2 : 1;
    sim::set_root(root);
    if (const char* cut = std::getenv("UPDATE_SIM_POWERCUT")) {
        sim::arm_powercut(std::strtoull(cut, nullptr, 10));
    }
    const std::string node = "/dev/mtd" + std::to_string(to);
    mtd_info_user info{};
    const int fd = sys::open(node.c_str(), O_RDONLY);
    const bool known = fd >= 0 && sys::ioctl(fd, MEMGETINFO, &info) == 0;
    if (fd >= 0) {
        sys::close(fd);
    }
    if (!known) {
        std::perror(("camera-sim: boot: " + node).c_str());
        return 1;
    }
    const bool nor = info.type != MTD_NANDFLASH;
    bool fits = false;
    const std::string copy = copy_image(entries, nor ? kNorActive : uint8_t(flag + 1), &fits);
    if (!fits) {
        std::fprintf(stderr, "camera-sim: boot: the environment no longer fits a copy\n");
        return 1;
    }
    return write_copy(to, copy) && (!nor || mark_obsolete(chosen)) ? 0 : 1;
}

bool value_of(const std::vector<std::string>& entries, const std::string& name,
              std::string* value) {
    for (const std::string& e : entries) {
        if (e.size() > name.size() && e.compare(0, name.size(), name) == 0 &&
            e[name.size()] == '=') {
            *value = e.substr(name.size() + 1);
            return true;
        }
    }
    return false;
}

// bootlimit as the boot loader takes it: a decimal number, digits only (leading zeros
// as many as there are), whose value fits 32 bits; else 0.
unsigned long decimal_limit(const std::string& text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return 0;
    }
    unsigned long long value = 0;
    for (const char c : text) {
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 0xFFFFFFFFull) {
            return 0;
        }
    }
    return static_cast<unsigned long>(value);
}

bool camera_counts(const std::string& root) {
    sim::detail::Conf conf;
    return sim::detail::read_conf(root + "/sim/camera.conf", conf) &&
           conf.count("bootcount") != 0 && conf["bootcount"] == "yes";
}

}  // namespace

int boot_count_and_choose(const std::string& root, int chosen, uint8_t flag,
                          const std::vector<std::string>& entries, BootTexts* texts) {
    value_of(entries, "bootargs", &texts->bootargs);
    value_of(entries, "bootcmd", &texts->command);
    std::string trial, limit_text, count_text;
    if (!camera_counts(root) || !value_of(entries, "upgrade_available", &trial) || trial != "1" ||
        !value_of(entries, "bootlimit", &limit_text)) {
        return 0;
    }
    // The family's rule: a limit of 0, or one that is not a decimal number, turns counting
    // off (no count, no save, no fallback).
    const unsigned long limit = decimal_limit(limit_text);
    if (limit == 0) {
        return 0;
    }
    value_of(entries, "bootcount", &count_text);
    const unsigned long count = std::strtoul(count_text.c_str(), nullptr, 10) + 1;
    std::vector<std::string> saved;
    for (const std::string& e : entries) {
        if (e.rfind("bootcount=", 0) != 0) {
            saved.push_back(e);
        }
    }
    saved.push_back("bootcount=" + std::to_string(count));
    if (save(root, chosen, flag, saved) != 0) {
        return 1;
    }
    if (count <= limit) {
        std::printf("boot: bootcount %lu of bootlimit %lu\n", count, limit);
        return 0;
    }
    std::printf("boot: bootcount %lu exceeds bootlimit %lu: altbootcmd\n", count, limit);
    std::string alt;
    const std::string head = "setenv bootargs ";
    if (!value_of(entries, "altbootcmd", &alt) || alt.rfind(head, 0) != 0 ||
        alt.find(';') == std::string::npos) {
        std::fprintf(stderr, "boot: altbootcmd is not \"setenv bootargs ARGS; COMMAND\"\n");
        return 5;
    }
    const size_t semi = alt.find(';');
    texts->bootargs = alt.substr(head.size(), semi - head.size());
    texts->command = alt.substr(alt.find_first_not_of(' ', semi + 1));
    texts->fallback = true;
    return 0;
}
