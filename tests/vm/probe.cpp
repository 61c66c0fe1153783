// Probe of the MTD device rules the tool relies on, written against the platform seam.
//
// The same source runs in the virtual machine against the kernel's MTD driver (linked
// with the camera's platform) and on the host against the simulated camera (linked with
// the simulator). Each check prints one line "NAME RESULT"; the host compares the two
// outputs line by line, so a rule of the simulator that the driver does not follow shows
// up as a differing line.
//
// It is built with the camera binary's own flags and calls the tool's bad-block queries,
// so the lines on the request layouts (abi_*, tool_*) hold for the binary under test: on
// 32-bit ARM `long` and an unwidened off_t are 4 bytes while MEMGETBADBLOCK reads an
// 8-byte loff_t, and a 4-byte offset followed by other bytes asks about another block.
//
// Usage: probe DEV BAD_BLOCK. DEV must be a NAND partition the probe may overwrite, with
// erase block BAD_BLOCK marked bad and at least two good blocks after it. Two helpers of
// the scenarios share it: probe --put DEV FILE and probe --bad DEV... (below).
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "env/env_store.h"
#include "flash/flash.h"
#include "platform/sys.h"
#include "vm/probe.h"

namespace {

std::string errno_name(int e) {
    switch (e) {
        case EINVAL:
            return "EINVAL";
        case EIO:
            return "EIO";
        case ENOSPC:
            return "ENOSPC";
        case EPERM:
            return "EPERM";
        case EBADF:
            return "EBADF";
        case ENOENT:
            return "ENOENT";
        case ENOTTY:
            return "ENOTTY";
        case EFAULT:
            return "EFAULT";
        case 524:
            return "errno524";
        default:
            return "errno" + std::to_string(e);
    }
}

// "-1 ENAME" for a failed call (errno read right after it), else the returned value.
std::string outcome(long long r) {
    if (r < 0) {
        return std::to_string(r) + " " + errno_name(errno);
    }
    return std::to_string(r);
}

void report(const char* name, const std::string& result) {
    std::printf("%s %s\n", name, result.c_str());
    std::fflush(stdout);
}

// A deterministic byte pattern that differs per seed and holds both set and clear bits.
std::vector<unsigned char> pattern(size_t n, unsigned seed) {
    std::vector<unsigned char> v(n);
    unsigned x = seed * 2654435761u + 1;
    for (auto& b : v) {
        x = x * 1103515245u + 12345u;
        b = static_cast<unsigned char>(x >> 16);
    }
    return v;
}

bool all_ff(const std::vector<unsigned char>& v) {
    for (unsigned char b : v) {
        if (b != 0xFF) {
            return false;
        }
    }
    return true;
}

// What a range of flash holds: "ff" (erased), "same" (equal to want), or "other".
std::string content(int fd, off_t offset, const std::vector<unsigned char>& want) {
    std::vector<unsigned char> got(want.size());
    const ssize_t r = sys::pread(fd, got.data(), got.size(), offset);
    if (r != static_cast<ssize_t>(got.size())) {
        return "read " + outcome(r);
    }
    if (got == want) {
        return "same";
    }
    return all_ff(got) ? "ff" : "other";
}

// How far a page read back is from what was expected: "same", or the count of bytes that
// differ. The driver's ECC may change a few bytes of a page programmed twice.
std::string differing_bytes(int fd, off_t offset, const std::vector<unsigned char>& want) {
    std::vector<unsigned char> got(want.size());
    const ssize_t r = sys::pread(fd, got.data(), got.size(), offset);
    if (r != static_cast<ssize_t>(got.size())) {
        return "read " + outcome(r);
    }
    size_t differ = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        differ += got[i] != want[i] ? 1 : 0;
    }
    return differ == 0 ? "same" : std::to_string(differ) + " bytes differ";
}

int badblock(int fd, long long offset) {
    loff_t o = offset;
    return sys::ioctl(fd, MEMGETBADBLOCK, &o);
}

int erase(int fd, unsigned long request, uint32_t start, uint32_t length) {
    erase_info_user region{start, length};
    return sys::ioctl(fd, request, &region);
}

// Fills the stack below the caller with a byte that is no offset's upper half, so that a
// request argument narrower than the kernel reads picks it up instead of a lucky zero.
[[gnu::noinline]] void poison_stack() {
    volatile unsigned char junk[8192];
    for (auto& b : junk) {
        b = 0xa5;
    }
}

struct Device {
    int fd = -1;
    const char* node = nullptr;
    uint32_t size = 0;
    uint32_t block = 0;
    uint32_t page = 0;
    uint32_t bad = 0;  // byte offset of the bad block
};

std::string pwrite_outcome(const Device& d, const std::vector<unsigned char>& data, off_t offset) {
    return outcome(sys::pwrite(d.fd, data.data(), data.size(), offset));
}

// The request layouts: the sizes the kernel reads and writes (encoded in the request
// numbers), what it makes of a 4-byte offset followed by other bytes, and the tool's own
// bad-block queries, as the environment and the NAND writer make them.
void probe_abi(const Device& d) {
    char text[200];
    std::snprintf(text, sizeof text, "off_t=%zu loff_t=%zu erase_info_user=%zu mtd_info_user=%zu",
                  sizeof(off_t), sizeof(loff_t), sizeof(erase_info_user), sizeof(mtd_info_user));
    report("abi_sizes", text);
    std::snprintf(text, sizeof text, "MEMGETINFO=%#lx MEMERASE=%#lx MEMGETBADBLOCK=%#lx",
                  static_cast<unsigned long>(MEMGETINFO), static_cast<unsigned long>(MEMERASE),
                  static_cast<unsigned long>(MEMGETBADBLOCK));
    report("abi_requests", text);
    struct {
        uint32_t low;
        uint32_t high;
    } narrow{d.bad, 0xa5a5a5a5u};
    report("abi_badblock_offset32_then_other_bytes",
           outcome(sys::ioctl(d.fd, MEMGETBADBLOCK, &narrow)));
    narrow.high = 0;
    report("abi_badblock_offset32_then_zero", outcome(sys::ioctl(d.fd, MEMGETBADBLOCK, &narrow)));

    poison_stack();
    report("tool_env_block_is_bad_good_block",
           outcome(mtd_block_is_bad(d.fd, kFlashNand, off_t(d.bad) + d.block)));
    poison_stack();
    report("tool_env_block_is_bad_bad_block",
           outcome(mtd_block_is_bad(d.fd, kFlashNand, off_t(d.bad))));
    mtd_info_user geo{};
    geo.size = d.size;
    geo.erasesize = d.block;
    geo.writesize = d.page;
    flash::PageCursor cursor;
    cursor.offset = d.bad - d.page;
    poison_stack();
    const int before = flash::next_good_page(d.fd, geo, &cursor);
    cursor.offset += d.page;
    poison_stack();
    const int into = flash::next_good_page(d.fd, geo, &cursor);
    std::snprintf(text, sizeof text, "%d before the bad block, %d at %#llx past it", before, into,
                  static_cast<unsigned long long>(cursor.offset));
    report("tool_writer_walk_over_bad_block", text);
}

// Requests answered without changing flash.
void probe_queries(const Device& d) {
    report("badblock_good_block", outcome(badblock(d.fd, 0)));
    report("badblock_bad_block", outcome(badblock(d.fd, d.bad)));
    report("badblock_inside_bad_block", outcome(badblock(d.fd, d.bad + 4096)));
    report("badblock_last_block", outcome(badblock(d.fd, d.size - d.block)));
    report("badblock_at_size", outcome(badblock(d.fd, d.size)));
    report("badblock_negative", outcome(badblock(d.fd, -static_cast<long long>(d.block))));
    report("unlock_block", outcome(erase(d.fd, MEMUNLOCK, 0, d.block)));
    report("lock_block", outcome(erase(d.fd, MEMLOCK, 0, d.block)));
    std::vector<unsigned char> buf(d.block);
    const ssize_t r = sys::pread(d.fd, buf.data(), buf.size(), d.bad);
    report("read_bad_block", outcome(r) + (all_ff(buf) ? " ff" : " data"));
    report("read_at_size", outcome(sys::pread(d.fd, buf.data(), d.page, d.size)));
    report("read_across_end", outcome(sys::pread(d.fd, buf.data(), 2 * d.page, d.size - d.page)));
}

void probe_erase_rules(const Device& d) {
    report("erase_zero_length", outcome(erase(d.fd, MEMERASE, 0, 0)));
    report("erase_unaligned_start", outcome(erase(d.fd, MEMERASE, d.page, d.block)));
    report("erase_unaligned_length", outcome(erase(d.fd, MEMERASE, 0, d.page)));
    report("erase_past_end", outcome(erase(d.fd, MEMERASE, d.size - d.block, 2 * d.block)));
    report("erase_good_blocks", outcome(erase(d.fd, MEMERASE, 0, d.bad)));
}

void probe_writes(const Device& d) {
    const auto p1 = pattern(d.page, 1);
    const auto p2 = pattern(d.page, 2);
    report("write_page", pwrite_outcome(d, p1, 0));
    report("write_page_readback", content(d.fd, 0, p1));
    std::vector<unsigned char> both(d.page);
    for (size_t i = 0; i < both.size(); ++i) {
        both[i] = p1[i] & p2[i];
    }
    report("write_page_again", pwrite_outcome(d, p2, 0));
    report("write_page_again_holds_and", differing_bytes(d.fd, 0, both));
    // Read without ECC, the page shows what the chip stores.
    const int raw = sys::ioctl(d.fd, MTDFILEMODE, static_cast<unsigned long>(MTD_FILE_MODE_RAW));
    report("write_page_again_raw_holds_and",
           raw == 0 ? differing_bytes(d.fd, 0, both) : "mode " + outcome(raw));
    if (raw == 0) {
        sys::ioctl(d.fd, MTDFILEMODE, static_cast<unsigned long>(MTD_FILE_MODE_NORMAL));
    }

    const std::vector<unsigned char> small(p1.begin(), p1.begin() + 512);
    report("write_512_at_page_start", pwrite_outcome(d, small, d.page));
    report("write_512_at_page_start_readback", content(d.fd, d.page, small));
    report("write_512_inside_page", pwrite_outcome(d, small, 2 * d.page + 512));
    const std::vector<unsigned char> tiny(p1.begin(), p1.begin() + 100);
    report("write_100_bytes", pwrite_outcome(d, tiny, 3 * d.page));
    report("write_unaligned_offset", pwrite_outcome(d, p1, 4 * d.page + 100));

    report("write_at_size", pwrite_outcome(d, p1, d.size));
    report("write_past_size", pwrite_outcome(d, p1, d.size + d.page));
    const auto two = pattern(2 * d.page, 3);
    report("write_across_end", pwrite_outcome(d, two, d.size - d.page));
    report("write_across_end_readback",
           content(d.fd, d.size - d.page,
                   std::vector<unsigned char>(two.begin(), two.begin() + d.page)));

    const off_t at = 5 * d.page;
    const off_t pos = sys::lseek(d.fd, at, SEEK_SET);
    report("lseek_then_write",
           outcome(pos) + " " + outcome(sys::write(d.fd, p1.data(), p1.size())));
    report("lseek_then_write_readback", content(d.fd, at, p1));
    report(
        "read_unaligned_short",
        content(d.fd, at + 100, std::vector<unsigned char>(p1.begin() + 100, p1.begin() + 1100)));
    report("lseek_to_size", outcome(sys::lseek(d.fd, d.size, SEEK_SET)));
    report("lseek_past_end", outcome(sys::lseek(d.fd, off_t(d.size) + d.page, SEEK_SET)));
}

// MEMERASE over a range that holds the bad block: where it stops and what it left.
void probe_erase_over_bad(const Device& d) {
    const auto data = pattern(d.page, 4);
    const uint32_t after = d.bad + d.block;
    std::string setup = pwrite_outcome(d, data, 0) + " " + pwrite_outcome(d, data, after);
    report("erase_over_bad_setup", setup);
    report("erase_over_bad", outcome(erase(d.fd, MEMERASE, 0, after + d.block)));
    report("erase_over_bad_first_block", content(d.fd, 0, data));
    report("erase_over_bad_block_after", content(d.fd, after, data));
    report("erase_from_bad_block", outcome(erase(d.fd, MEMERASE, d.bad, d.block)));
}

void probe_read_only(const Device& d) {
    const int fd = sys::open(d.node, O_RDONLY);
    if (fd < 0) {
        report("readonly_open", outcome(fd));
        return;
    }
    report("readonly_erase", outcome(erase(fd, MEMERASE, 0, d.block)));
    const auto data = pattern(d.page, 5);
    report("readonly_write", outcome(sys::pwrite(fd, data.data(), data.size(), 0)));
    sys::close(fd);
}

// The erase program the writer runs, and the other shell commands it relies on.
void probe_commands(const Device& d) {
    const auto data = pattern(d.page, 6);
    const uint32_t after = d.bad + d.block;
    report("flash_erase_setup", pwrite_outcome(d, data, 0) + " " + pwrite_outcome(d, data, after));
    const std::string command = std::string("/usr/sbin/flash_erase ") + d.node + " 0 0";
    report("flash_erase_device", outcome(sys::system(command.c_str())));
    unsigned erased = 0;
    unsigned good = 0;
    std::vector<unsigned char> buf(d.block);
    for (uint32_t b = 0; b < d.size; b += d.block) {
        if (b == d.bad) {
            continue;
        }
        ++good;
        if (sys::pread(d.fd, buf.data(), buf.size(), b) == static_cast<ssize_t>(buf.size()) &&
            all_ff(buf)) {
            ++erased;
        }
    }
    report("flash_erase_good_blocks_erased", std::to_string(erased) + "/" + std::to_string(good));

    const int plain = sys::open("/dev/shm/probe-plain", O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (plain >= 0) {
        sys::write(plain, data.data(), data.size());
        mtd_info_user info{};
        report("getinfo_on_plain_file", outcome(sys::ioctl(plain, MEMGETINFO, &info)));
        sys::close(plain);
    }
    report("flash_erase_plain_file",
           outcome(sys::system("/usr/sbin/flash_erase /dev/shm/probe-plain 0 0")));
    sys::unlink("/dev/shm/probe-plain");
    report("drop_caches", outcome(sys::system("echo 3 > /proc/sys/vm/drop_caches")));
    report("sync", outcome(sys::system("sync")));

    FILE* p = sys::popen("cat /proc/mtd | grep ker2 \n", "r");
    std::string line = "popen failed";
    if (p != nullptr) {
        char text[256] = {};
        line = std::fgets(text, sizeof text, p) != nullptr ? text : "";
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
        }
        line = "[" + line + "] status " + outcome(sys::pclose(p));
    }
    report("grep_proc_mtd_ker2", line);
}

// The writes into the bad block come last: they may leave data there.
void probe_bad_block_write(const Device& d) {
    const auto data = pattern(d.page, 7);
    report("write_bad_block", pwrite_outcome(d, data, d.bad));
    report("write_bad_block_readback", content(d.fd, d.bad, data));
}

// MEMSETBADBLOCK, which the writer asks for a worn block: refused on a read-only
// descriptor and outside the device; a good block answers bad from then on, and marking
// it again succeeds. The block two after the bad one is given up for it.
void probe_mark_bad(const Device& d) {
    const uint32_t victim = d.bad + 2 * d.block;
    const int ro = sys::open(d.node, O_RDONLY);
    loff_t at = victim;
    report("markbad_read_only", outcome(sys::ioctl(ro, MEMSETBADBLOCK, &at)));
    sys::close(ro);
    at = d.size;
    report("markbad_past_end", outcome(sys::ioctl(d.fd, MEMSETBADBLOCK, &at)));
    at = victim;
    report("markbad_good_block", outcome(sys::ioctl(d.fd, MEMSETBADBLOCK, &at)));
    report("markbad_then_bad", outcome(badblock(d.fd, victim)));
    at = victim;
    report("markbad_again", outcome(sys::ioctl(d.fd, MEMSETBADBLOCK, &at)));
    report("markbad_block_reads", content(d.fd, victim, std::vector<uint8_t>(d.page, 0xFF)));
}

// The PHY probe maps the MDIO window through /dev/mem; the product EEPROM is an I2C
// device. Both are absent or refused on the test machine, as on the simulated camera.
void probe_hardware_windows() {
    const int mem = sys::open("/dev/mem", O_RDWR | O_SYNC);
    std::string result = "open " + outcome(mem);
    if (mem >= 0) {
        result = "open ok";
        void* window = sys::map_registers(mem, 0x10050000, 1024);
        result += window == nullptr ? " map " + outcome(-1) : " map ok";
        if (window != nullptr) {
            sys::unmap_registers(window, 1024);
        }
        sys::close(mem);
    }
    report("devmem_mdio_window", result);
    report("i2c_bus_3_open", outcome(sys::open("/dev/i2c-3", O_RDWR)));
}

// `probe --put DEV FILE`: lays FILE down on DEV from its start as a camera leaves the
// factory (every block erased, the pages that are not all 0xFF programmed), through the
// tool's flash layer. Prints the pages programmed. 0, or 1 after a message.
int put_file(const char* node, const char* file) {
    flash::Device dev;
    if (dev.open(node, O_RDWR) != flash::Device::Opened::kYes) {
        std::perror(node);
        return 1;
    }
    const mtd_info_user& geo = dev.info();
    const int in = sys::open(file, O_RDONLY);
    if (in < 0) {
        std::perror(file);
        return 1;
    }
    std::vector<uint8_t> page(geo.writesize);
    unsigned programmed = 0;
    int status = 0;
    for (uint32_t at = 0; status == 0 && at < geo.size; at += geo.writesize) {
        if (at % geo.erasesize == 0 && flash::erase(dev.fd(), at, geo.erasesize) != 0) {
            std::perror("MEMERASE");
            status = 1;
        } else if (sys::pread(in, page.data(), page.size(), off_t(at)) != ssize_t(page.size())) {
            break;
        } else if (flash::program_page(dev.fd(), page.data(), geo.writesize, at) ==
                   flash::Programmed::kFailed) {
            std::perror("pwrite");
            status = 1;
        } else {
            programmed += all_ff(page) ? 0 : 1;
        }
    }
    sys::close(in);
    std::printf("%s: %u pages programmed\n", node, programmed);
    return status;
}

// `probe --bad DEV...`: the blocks each device's bad-block test (MEMGETBADBLOCK) answers
// bad, as "DEV: bad blocks B,B" or "DEV: no bad block". 0, or 1 after a message.
int list_bad_blocks(int count, char** nodes) {
    for (int i = 0; i < count; ++i) {
        flash::Device dev;
        if (dev.open(nodes[i], O_RDONLY) != flash::Device::Opened::kYes) {
            std::perror(nodes[i]);
            return 1;
        }
        std::string list;
        for (uint32_t b = 0; b < dev.info().size / dev.info().erasesize; ++b) {
            const int bad = flash::block_is_bad(dev.fd(), uint64_t(b) * dev.info().erasesize);
            if (bad < 0) {
                std::perror("MEMGETBADBLOCK");
                return 1;
            }
            if (bad > 0) {
                list.append(list.empty() ? "bad blocks " : ",").append(std::to_string(b));
            }
        }
        std::printf("%s: %s\n", nodes[i], list.empty() ? "no bad block" : list.c_str());
    }
    return 0;
}

}  // namespace

int probe_main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--put") == 0) {
        return put_file(argv[2], argv[3]);
    }
    if (argc >= 3 && std::strcmp(argv[1], "--bad") == 0) {
        return list_bad_blocks(argc - 2, argv + 2);
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: probe DEV BAD_BLOCK | --put DEV FILE | --bad DEV...\n");
        return 2;
    }
    Device d;
    d.node = argv[1];
    d.fd = sys::open(d.node, O_RDWR);
    if (d.fd < 0) {
        std::perror(d.node);
        return 1;
    }
    mtd_info_user info{};
    if (sys::ioctl(d.fd, MEMGETINFO, &info) != 0) {
        std::perror("MEMGETINFO");
        return 1;
    }
    char text[160];
    std::snprintf(text, sizeof text,
                  "type=%u flags=0x%x size=%u erasesize=%u writesize=%u oobsize=%u", info.type,
                  info.flags, info.size, info.erasesize, info.writesize, info.oobsize);
    report("getinfo", text);
    d.size = info.size;
    d.block = info.erasesize;
    d.page = info.writesize;
    d.bad = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 0)) * d.block;

    probe_abi(d);
    probe_queries(d);
    probe_erase_rules(d);
    probe_writes(d);
    probe_erase_over_bad(d);
    probe_read_only(d);
    probe_commands(d);
    probe_bad_block_write(d);
    probe_mark_bad(d);
    probe_hardware_windows();
    sys::close(d.fd);
    return 0;
}
