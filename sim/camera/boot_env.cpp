#include "sim/camera/boot_env.h"

#include <array>
#include <cctype>
#include <cstdio>

#include "sim/camera/flash_view.h"

namespace {

constexpr uint8_t kTypeNor = 3;
constexpr uint8_t kTypeNand = 4;
constexpr uint8_t kActive = 1;
constexpr uint8_t kObsolete = 0;

std::array<uint32_t, 256> make_crc_table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        table[n] = c;
    }
    return table;
}

int choose_nor(uint8_t a, uint8_t b) {
    if (a == kActive && b == kObsolete) {
        return 1;
    }
    if (a == kObsolete && b == kActive) {
        return 2;
    }
    if (a == b || a == 0xFF) {
        return 1;
    }
    return b == 0xFF ? 2 : 1;
}

int choose_nand(uint8_t a, uint8_t b) {
    // Across the wrap from 255 to 0 the copy at 0 is the newer one.
    const bool wrapped = (a == 255 && b == 0) || (a == 0 && b == 255);
    const bool second_newer = wrapped ? b == 0 : b > a;
    return second_newer ? 2 : 1;
}

// Reads the copy at the start of dev: its state into copy, its data area into data. A
// copy in a bad block stays unreadable. false after a message when the file cannot be read.
bool read_copy(const FlashView& dev, BootEnvCopy* copy, std::string* data) {
    if (dev.block_bad(0)) {
        return true;  // not readable, not valid
    }
    std::string bytes;
    if (!dev.read(0, kBootEnvCopySize, bytes) || bytes.size() < kBootEnvCopySize) {
        std::fprintf(stderr, "camera-sim: cannot read an environment copy from %s\n",
                     dev.device().host.c_str());
        return false;
    }
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const uint32_t stored =
        uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    copy->readable = true;
    copy->flag = p[4];
    copy->crc_good =
        boot_env_crc32(p + kBootEnvDataOffset, kBootEnvCopySize - kBootEnvDataOffset) == stored;
    *data = bytes.substr(kBootEnvDataOffset);
    return true;
}

}  // namespace

uint32_t boot_env_crc32(const uint8_t* data, size_t length) {
    static const std::array<uint32_t, 256> table = make_crc_table();
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) {
        c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    }
    return c ^ 0xFFFFFFFFu;
}

int boot_env_choose(bool nor, const BootEnvCopy& copy1, const BootEnvCopy& copy2) {
    if (copy1.crc_good != copy2.crc_good) {
        return copy1.crc_good ? 1 : 2;
    }
    if (!copy1.crc_good) {
        return 0;
    }
    return nor ? choose_nor(copy1.flag, copy2.flag) : choose_nand(copy1.flag, copy2.flag);
}

int boot_env_read(const std::string& root, BootEnv* env) {
    *env = BootEnv{};
    FlashView dev[2];
    for (int c = 0; c < 2; ++c) {
        std::string why;
        if (!dev[c].load(root, c + 1, &why)) {
            std::fprintf(stderr, "camera-sim: %s\n", why.c_str());
            return 1;
        }
        const uint8_t type = dev[c].device().type;
        if (type != kTypeNor && type != kTypeNand) {
            std::fprintf(stderr, "camera-sim: /dev/mtd%d is neither NAND nor NOR flash (type %u)\n",
                         c + 1, unsigned(type));
            return 1;
        }
    }
    if (dev[0].device().type != dev[1].device().type) {
        std::fprintf(stderr,
                     "camera-sim: the environment copies lie on flash of different kinds "
                     "(/dev/mtd1 %s, /dev/mtd2 %s)\n",
                     dev[0].nand() ? "NAND" : "NOR", dev[1].nand() ? "NAND" : "NOR");
        return 1;
    }
    env->nor = !dev[0].nand();
    std::string data[2];
    for (int c = 0; c < 2; ++c) {
        if (!read_copy(dev[c], &env->copy[c], &data[c])) {
            return 1;
        }
    }
    env->chosen = boot_env_choose(env->nor, env->copy[0], env->copy[1]);
    if (env->chosen == 0) {
        return 0;
    }
    // Entries up to the empty one; an entry that runs to the end of the copy is no entry.
    const std::string& area = data[env->chosen - 1];
    size_t at = 0;
    while (at < area.size() && area[at] != '\0') {
        const size_t end = area.find('\0', at);
        if (end == std::string::npos) {
            break;
        }
        env->entries.push_back(area.substr(at, end - at));
        at = end + 1;
    }
    return 0;
}

bool boot_env_value(const BootEnv& env, const std::string& name, std::string* value) {
    for (const std::string& e : env.entries) {
        if (e.size() > name.size() && e.compare(0, name.size(), name) == 0 &&
            e[name.size()] == '=') {
            *value = e.substr(name.size() + 1);
            return true;
        }
    }
    return false;
}

namespace {

// The slots seen so far (0, 1, 2 or kBothSlotsNamed) with one more digit.
int add_slot(int seen, char digit) {
    const int slot = digit == '1' ? 1 : digit == '2' ? 2 : 0;
    if (slot == 0 || seen == slot) {
        return seen;
    }
    return seen == 0 ? slot : kBothSlotsNamed;
}

}  // namespace

int boot_kernel_slot(const std::string& command) {
    auto in_name = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-' || c == '.';
    };
    int slots = 0;
    for (size_t at = command.find("ker"); at != std::string::npos;
         at = command.find("ker", at + 1)) {
        const size_t digit = at + 3;
        if (digit >= command.size() || (command[digit] != '1' && command[digit] != '2')) {
            continue;
        }
        if ((digit + 1 == command.size() || !in_name(command[digit + 1])) &&
            (at == 0 || !in_name(command[at - 1]))) {
            slots = add_slot(slots, command[digit]);
        }
    }
    return slots;
}

int boot_rootfs_slot(const std::string& bootargs) {
    const std::string marker = "ubi.mtd=fs";
    int slots = 0;
    for (size_t at = bootargs.find(marker); at != std::string::npos;
         at = bootargs.find(marker, at + 1)) {
        if (at + marker.size() < bootargs.size()) {
            slots = add_slot(slots, bootargs[at + marker.size()]);
        }
    }
    return slots;
}
