// `camera-sim map DIR`: a picture of the flash. Each partition is a row of erase blocks,
// with the record the environment keeps for it and the boot text that names it, so that
// a person rehearsing an update or studying a power cut sees the flash instead of hex.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/types.h"
#include "sim/camera/boot_env.h"
#include "sim/camera/camera.h"
#include "sim/camera/flash_view.h"
#include "sim/conf.h"

namespace {

constexpr size_t kMaxRow = 64;  // blocks per line; longer partitions wrap

enum class Block { kErased, kWritten, kPartly, kBad, kTorn, kMarked };

struct Mark {
    char plain;
    const char* colour;  // ANSI attributes on a terminal
    const char* meaning;
};
constexpr Mark kMarks[] = {
    {'#', "32", "written"},
    {'+', "33", "partly written"},
    {'.', "2", "erased"},
    {'X', "1;31", "bad"},
    {'!', "1;7;35", "torn by a power cut"},
    {'M', "1;31", "marked bad by the tool"},
};
const Mark& mark_of(Block b) {
    switch (b) {
        case Block::kWritten:
            return kMarks[0];
        case Block::kPartly:
            return kMarks[1];
        case Block::kErased:
            return kMarks[2];
        case Block::kBad:
            return kMarks[3];
        case Block::kTorn:
            return kMarks[4];
        case Block::kMarked:
            return kMarks[5];
    }
    return kMarks[2];
}

std::string draw(const Mark& m, bool colour) {
    if (!colour) {
        return std::string(1, m.plain);
    }
    return std::string("\033[") + m.colour + "m" + m.plain + "\033[0m";
}

// The block's state from its pages: all erased, none erased, or some of each.
Block classify(const FlashView& dev, uint64_t block, bool* ok) {
    if (dev.nand() && dev.device().marked.count(block) != 0) {
        return Block::kMarked;
    }
    if (dev.block_bad(block)) {
        return Block::kBad;
    }
    std::string bytes;
    const uint32_t size = dev.device().erasesize;
    if (!dev.read(block * size, size, bytes)) {
        *ok = false;
        return Block::kErased;
    }
    const uint32_t page = dev.page_size();
    size_t erased = 0, pages = 0;
    for (size_t at = 0; at < bytes.size(); at += page, ++pages) {
        erased += all_erased(bytes.substr(at, page)) ? 1 : 0;
    }
    return erased == pages ? Block::kErased : erased == 0 ? Block::kWritten : Block::kPartly;
}

// The names the kernel's table gives the devices: `mtdN: SIZE ERASESIZE "NAME"`.
std::string name_in_proc_mtd(const std::string& root, int mtd) {
    FILE* f = std::fopen((root + "/proc/mtd").c_str(), "r");
    if (f == nullptr) {
        return "";
    }
    const std::string prefix = "mtd" + std::to_string(mtd) + ":";
    std::string name;
    char line[256];
    while (name.empty() && std::fgets(line, sizeof line, f) != nullptr) {
        const std::string text = line;
        const size_t open = text.find('"');
        const size_t close = text.rfind('"');
        if (text.compare(0, prefix.size(), prefix) == 0 && open != close) {
            name = text.substr(open + 1, close - open - 1);
        }
    }
    std::fclose(f);
    return name;
}

// "name:ker1\tver:0x2b070050\tsize:256000\tdate:0x07e8010f " as "43.7.0.80  2024/1/15".
std::string record_text(const std::string& value) {
    const size_t ver = value.find("ver:");
    const size_t date = value.find("date:");
    if (ver == std::string::npos || date == std::string::npos) {
        return "record unreadable: " + value;
    }
    const auto v = uint32_t(std::strtoul(value.c_str() + ver + 4, nullptr, 16));
    const auto d = uint32_t(std::strtoul(value.c_str() + date + 5, nullptr, 16));
    char text[64];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u  %u/%u/%u", ver_cpu(v), ver_major(v),
                  ver_minor(v), ver_build(v), date_year(d), date_month(d), date_day(d));
    return text;
}

// How the boot line names what a boot text names: "ker1", "no slot", "both slots".
std::string slot_name(const char* part, int slot) {
    if (slot == 0) {
        return "no slot";
    }
    return slot == kBothSlotsNamed ? "both slots" : part + std::to_string(slot);
}

struct Row {
    int mtd;
    std::string name;
    std::vector<Block> blocks;
    std::string note;
};

std::string env_note(const BootEnv& env, bool env_read, int copy) {
    if (!env_read) {
        return "environment unreadable";
    }
    const BootEnvCopy& c = env.copy[copy - 1];
    if (!c.readable) {
        return "copy " + std::to_string(copy) + ": unreadable";
    }
    std::string note = "copy " + std::to_string(copy) + ": crc " + (c.crc_good ? "good" : "bad") +
                       ", flag " + std::to_string(c.flag);
    return env.chosen == copy ? note + ", taken at boot" : note;
}

}  // namespace

int camera_map(const std::string& dir) {
    BootEnv env;
    const bool env_read = boot_env_read(dir, &env) == 0;
    std::string command;
    const int kernel = boot_env_value(env, "bootcmd", &command) ? boot_kernel_slot(command) : 0;
    std::string bootargs;
    const int rootfs = boot_env_value(env, "bootargs", &bootargs) ? boot_rootfs_slot(bootargs) : 0;

    std::string torn_dev;
    uint64_t torn_block = 0;
    sim::detail::Conf cut;
    if (sim::detail::read_conf(dir + "/sim/powercut", cut)) {
        torn_dev = cut["dev"];
        torn_block = std::strtoull(cut["block"].c_str(), nullptr, 10);
    }

    std::vector<Row> rows;
    size_t width = 1;
    for (int mtd = 0;; ++mtd) {
        FlashView dev;
        std::string why;
        if (!dev.load(dir, mtd, &why)) {
            break;
        }
        Row row{mtd, name_in_proc_mtd(dir, mtd), {}, ""};
        if (row.name.empty()) {
            row.name = mtd < kPartitionCount ? kPartitionNames[mtd] : "?";
        }
        bool ok = true;
        for (uint64_t b = 0; b < dev.blocks(); ++b) {
            const bool torn = torn_dev == "/dev/mtd" + std::to_string(mtd) && torn_block == b;
            row.blocks.push_back(torn ? Block::kTorn : classify(dev, b, &ok));
        }
        if (!ok) {
            std::fprintf(stderr, "camera-sim: cannot read %s\n", dev.device().host.c_str());
            return 1;
        }
        if (row.name == "env1" || row.name == "env2") {
            row.note = env_note(env, env_read, row.name == "env1" ? 1 : 2);
        } else {
            std::string value;
            row.note =
                env.chosen != 0 && boot_env_value(env, row.name, &value) ? record_text(value) : "-";
            if (kernel != 0 && row.name == "ker" + std::to_string(kernel)) {
                row.note += "  named by bootcmd";
            }
            if (rootfs != 0 && row.name == "fs" + std::to_string(rootfs)) {
                row.note += "  named by bootargs";
            }
        }
        width = std::max(width, std::min(kMaxRow, row.blocks.size()));
        rows.push_back(row);
    }
    if (rows.empty()) {
        std::fprintf(stderr, "camera-sim: %s has no flash devices (dev/mtd0 and its .conf)\n",
                     dir.c_str());
        return 1;
    }

    const bool colour = ::isatty(STDOUT_FILENO) == 1;
    for (const Row& row : rows) {
        for (size_t first = 0; first < row.blocks.size(); first += kMaxRow) {
            char head[32];
            std::snprintf(head, sizeof head, "%-6s %-10s ",
                          first == 0 ? ("mtd" + std::to_string(row.mtd)).c_str() : "",
                          first == 0 ? row.name.c_str() : "");
            std::string line = head;
            size_t n = 0;
            for (; n < kMaxRow && first + n < row.blocks.size(); ++n) {
                line += draw(mark_of(row.blocks[first + n]), colour);
            }
            if (first == 0) {
                line += std::string(width - n, ' ') + "  " + row.note;
            }
            std::printf("%s\n", line.c_str());
        }
    }
    std::printf("\n");
    if (!env_read || env.chosen == 0) {
        std::printf("boot: no valid environment copy\n");
    } else {
        std::printf("boot: copy %d, bootcmd names %s, bootargs names %s\n", env.chosen,
                    slot_name("ker", kernel).c_str(), slot_name("fs", rootfs).c_str());
    }
    // The tool's mark is named only on a map that shows one.
    bool marked = false;
    for (const Row& row : rows) {
        marked = marked || std::count(row.blocks.begin(), row.blocks.end(), Block::kMarked) != 0;
    }
    std::string legend;
    for (const Mark& m : kMarks) {
        if (&m != &mark_of(Block::kMarked) || marked) {
            legend += (legend.empty() ? "" : "  ") + draw(m, colour) + " " + m.meaning;
        }
    }
    std::printf("%s; one mark per erase block, %zu a line\n", legend.c_str(), kMaxRow);
    return 0;
}
