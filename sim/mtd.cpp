// The MTD device model: geometry, faults, reads, programming and erasing.
#include "sim/mtd.h"

// The MTD request numbers need the ioctl macros first.
#include <sys/ioctl.h>

#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace sim::detail {

namespace {

constexpr int kNotSupported = 524;  // the kernel's ENOTSUPP, as MTD gives it to user space
constexpr uint32_t kNorPiece = 4096;

bool parse_number(const std::string& text, uint64_t& value) {
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    value = std::strtoull(text.c_str(), &end, 0);
    return *end == '\0';
}

std::set<uint64_t> parse_numbers(const std::string& value) {
    std::set<uint64_t> out;
    for (const auto& item : split_list(value)) {
        uint64_t n = 0;
        if (parse_number(item, n)) {
            out.insert(n);
        }
    }
    return out;
}

// An error a request may be refused with: a name (EIO, EPERM, EBUSY, EINVAL) or a number.
bool parse_errno(const std::string& text, int& err) {
    static const struct {
        const char* name;
        int value;
    } names[] = {{"EIO", EIO}, {"EPERM", EPERM}, {"EBUSY", EBUSY}, {"EINVAL", EINVAL}};
    for (const auto& known : names) {
        if (text == known.name) {
            err = known.value;
            return true;
        }
    }
    uint64_t n = 0;
    if (!parse_number(text, n) || n == 0 || n > 4095) {
        return false;
    }
    err = int(n);
    return true;
}

uint32_t capability_flags(uint8_t type) {
    switch (type) {
        case MTD_NANDFLASH:
        case MTD_MLCNANDFLASH:
            return MTD_CAP_NANDFLASH;
        case MTD_RAM:
            return MTD_CAP_RAM;
        case MTD_ROM:
        case MTD_ABSENT:
            return MTD_CAP_ROM;
        default:
            return MTD_CAP_NORFLASH;
    }
}

// Complete positioned I/O on the backing file; false with errno set.
bool pread_all(int fd, void* buf, size_t count, off_t offset) {
    auto* p = static_cast<char*>(buf);
    while (count > 0) {
        ssize_t n = ::pread(fd, p, count, offset);
        if (n <= 0) {
            if (n == 0) {
                errno = EIO;
            }
            return false;
        }
        p += n;
        count -= size_t(n);
        offset += n;
    }
    return true;
}

bool pwrite_all(int fd, const void* buf, size_t count, off_t offset) {
    const auto* p = static_cast<const char*>(buf);
    while (count > 0) {
        ssize_t n = ::pwrite(fd, p, count, offset);
        if (n < 0) {
            return false;
        }
        p += n;
        count -= size_t(n);
        offset += n;
    }
    return true;
}

DeviceStats& stats_of(const MtdDevice& d) {
    return state().stats[d.dev];
}

// Programs one page or piece: the stored bytes become old AND new. A power cut during it
// programs only its first half.
int program(const MtdDevice& d, int fd, const uint8_t* data, size_t length, off_t offset,
            std::vector<uint8_t>& buf) {
    buf.resize(length);
    if (!pread_all(fd, buf.data(), length, offset)) {
        return EIO;
    }
    for (size_t i = 0; i < length; ++i) {
        buf[i] &= data[i];
    }
    if (flash_change()) {
        pwrite_all(fd, buf.data(), length / 2, offset);
        record_torn(d, "program", uint64_t(offset), length);
        die(fd);
    }
    if (!pwrite_all(fd, buf.data(), length, offset)) {
        return EIO;
    }
    // A worn page takes the bytes, as the driver's chip does, then reports the failure.
    const bool worn = d.nand() && d.worn_pages.count(uint64_t(offset) / d.writesize) != 0;
    return worn ? EIO : 0;
}

// Erases the block at `at` to 0xFF: one flash change, which a power cut tears (the first
// half erased). false when the backing file cannot be written.
bool erase_to_ff(const MtdDevice& d, int fd, uint64_t at) {
    const std::vector<uint8_t> ones(d.erasesize, 0xFF);
    if (flash_change()) {
        pwrite_all(fd, ones.data(), d.erasesize / 2, off_t(at));
        record_torn(d, "erase", at, d.erasesize);
        die(fd);
    }
    if (!pwrite_all(fd, ones.data(), d.erasesize, off_t(at))) {
        return false;
    }
    torn_block_erased(d, at / d.erasesize);
    return true;
}

// Rewrites the marked= line of the device's description with d.marked. false when the
// file cannot be written.
bool save_marked(const MtdDevice& d) {
    const std::string path = d.host + ".conf";
    std::string text;
    {
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            std::string key = line.substr(0, std::min(line.find('='), line.find('#')));
            key.erase(std::remove_if(key.begin(), key.end(),
                                     [](char c) { return c == ' ' || c == '\t'; }),
                      key.end());
            if (key != "marked" || line.find('=') == std::string::npos) {
                text += line + "\n";
            }
        }
    }
    std::string list;
    for (uint64_t b : d.marked) {
        if (!list.empty()) {
            list += ',';
        }
        list += std::to_string(b);
    }
    text += "marked=" + list + "\n";
    const std::string temp = path + ".new";
    std::ofstream out(temp, std::ios::trunc);
    out << text;
    out.close();
    return out && ::rename(temp.c_str(), path.c_str()) == 0;
}

// MEMSETBADBLOCK: the driver first tries an erase of the block (whatever its outcome, the
// block reads erased afterwards, as on the kernel's NAND simulator), then records the
// block in its bad-block table. A block already bad is left as it is.
int mark_bad(MtdDevice& d, int fd, uint64_t offset) {
    ErrnoGuard keep;
    const uint64_t block = offset / d.erasesize;
    if (d.block_bad(offset)) {
        return 0;
    }
    if (!erase_to_ff(d, fd, block * d.erasesize)) {
        return EIO;
    }
    d.bad.insert(block);
    d.marked.insert(block);
    std::set<uint64_t>& in_process = state().marked[d.dev];
    in_process.insert(block);
    // Blocks another descriptor marked since this one was opened stay in the table.
    d.marked.insert(in_process.begin(), in_process.end());
    return save_marked(d) ? 0 : EIO;
}

int validate_region(const MtdDevice& d, const erase_info_user& r) {
    if (r.start >= d.size || r.length > d.size - r.start) {
        return EINVAL;
    }
    if (r.start % d.erasesize != 0 || r.length % d.erasesize != 0) {
        return EINVAL;
    }
    return 0;
}

}  // namespace

bool MtdDevice::nand() const {
    return type == MTD_NANDFLASH || type == MTD_MLCNANDFLASH;
}

bool MtdDevice::block_bad(uint64_t offset) const {
    if (!nand()) {
        return false;
    }
    const uint64_t block = offset / erasesize;
    if (bad.count(block) != 0) {
        return true;
    }
    const auto in_process = state().marked.find(dev);
    return in_process != state().marked.end() && in_process->second.count(block) != 0;
}

bool is_mtd_path(const std::string& host) {
    ErrnoGuard keep;
    const std::string dev_dir = state().root + "/dev/";
    if (host.compare(0, dev_dir.size(), dev_dir) != 0) {
        return false;
    }
    return ::access((host + ".conf").c_str(), F_OK) == 0;
}

int load_mtd(const std::string& dev, const std::string& host, MtdDevice& out) {
    ErrnoGuard keep;
    Conf conf;
    if (!read_conf(host + ".conf", conf)) {
        return EIO;
    }
    out.dev = dev;
    out.host = host;
    const std::string type = conf["type"];
    uint64_t n = 0;
    if (type == "nand") {
        out.type = MTD_NANDFLASH;
    } else if (type == "nor") {
        out.type = MTD_NORFLASH;
    } else if (parse_number(type, n) && n <= 255) {
        out.type = uint8_t(n);
    } else {
        std::fprintf(stderr, "sim: %s.conf: no valid type\n", host.c_str());
        return EIO;
    }
    out.flags = capability_flags(out.type);
    out.writesize = out.nand() ? 2048 : 1;
    out.oobsize = out.nand() ? 64 : 0;
    if (conf.count("erasesize") && parse_number(conf["erasesize"], n) && n > 0) {
        out.erasesize = uint32_t(n);
    }
    if (conf.count("writesize") && parse_number(conf["writesize"], n) && n > 0) {
        out.writesize = uint32_t(n);
    }
    if (conf.count("oobsize") && parse_number(conf["oobsize"], n)) {
        out.oobsize = uint32_t(n);
    }
    out.bad = parse_numbers(conf["bad"]);
    out.marked = parse_numbers(conf["marked"]);
    out.bad.insert(out.marked.begin(), out.marked.end());
    out.weak = parse_numbers(conf["weak"]);
    out.fail.clear();
    for (const auto& e : parse_counted(conf["fail"])) {
        // erase:B[:ERRNO] and write:P name worn flash; the other entries count requests.
        const size_t colon = e.name.find(':');
        if (colon == std::string::npos) {
            out.fail.push_back(e);
            continue;
        }
        const std::string what = e.name.substr(0, colon);
        const std::string where = e.name.substr(colon + 1);
        const size_t second = where.find(':');
        int err = EIO;
        if (!parse_number(where.substr(0, second), n) ||
            (second != std::string::npos &&
             (what != "erase" || !parse_errno(where.substr(second + 1), err)))) {
            continue;
        }
        if (what == "erase") {
            out.worn_blocks[n] = err;
        } else if (what == "write") {
            out.worn_pages.insert(n);
        }
    }
    struct stat st;
    if (::stat(host.c_str(), &st) != 0) {
        return errno;
    }
    out.size = uint64_t(st.st_size);
    return 0;
}

bool request_fails(const MtdDevice& d, const std::string& request) {
    uint64_t n = ++state().requests[d.dev][request];
    return applies(d.fail, request, n);
}

ssize_t mtd_read(const OpenFile& f, int fd, void* buf, size_t count, off_t offset) {
    const MtdDevice& d = *f.mtd;
    if (f.accmode == O_WRONLY) {
        return fail(EBADF);
    }
    if (offset < 0) {
        return fail(EINVAL);
    }
    if (request_fails(d, "read")) {
        return fail(EIO);
    }
    if (uint64_t(offset) >= d.size || count == 0) {
        return 0;
    }
    size_t n = size_t(std::min<uint64_t>(count, d.size - uint64_t(offset)));
    bool ok = false;
    {
        ErrnoGuard keep;
        ok = pread_all(fd, buf, n, offset);
    }
    if (!ok) {
        return fail(EIO);
    }
    auto* bytes = static_cast<uint8_t*>(buf);
    for (auto it = d.weak.lower_bound(uint64_t(offset));
         it != d.weak.end() && *it < uint64_t(offset) + n; ++it) {
        bytes[*it - uint64_t(offset)] ^= 1;
    }
    stats_of(d).read += n;
    return ssize_t(n);
}

ssize_t mtd_write(const OpenFile& f, int fd, const void* buf, size_t count, off_t offset) {
    const MtdDevice& d = *f.mtd;
    if (f.accmode == O_RDONLY) {
        return fail(EBADF);
    }
    if (offset < 0) {
        return fail(EINVAL);
    }
    if (request_fails(d, "write")) {
        return fail(EIO);
    }
    if (uint64_t(offset) >= d.size) {
        return fail(ENOSPC);
    }
    size_t n = size_t(std::min<uint64_t>(count, d.size - uint64_t(offset)));
    if (n == 0) {
        return 0;
    }
    if (d.nand()) {
        if (uint64_t(offset) % d.writesize != 0 || n % d.writesize != 0) {
            return fail(EINVAL);
        }
        for (uint64_t b = uint64_t(offset) / d.erasesize;
             b <= (uint64_t(offset) + n - 1) / d.erasesize; ++b) {
            if (d.block_bad(b * d.erasesize)) {
                return fail(EIO);
            }
        }
    }
    const size_t unit = d.nand() ? d.writesize : kNorPiece;
    const auto* data = static_cast<const uint8_t*>(buf);
    std::vector<uint8_t> scratch;
    for (size_t done = 0; done < n; done += unit) {
        size_t len = std::min(unit, n - done);
        int err = 0;
        {
            ErrnoGuard keep;
            err = program(d, fd, data + done, len, offset + off_t(done), scratch);
        }
        if (err != 0) {
            return fail(err);
        }
        stats_of(d).written += len;
    }
    return ssize_t(n);
}

int mtd_erase(const MtdDevice& d, int fd, uint64_t start, uint64_t length, bool skip_bad,
              uint64_t* failed_at) {
    ErrnoGuard keep;
    for (uint64_t at = start; at < start + length; at += d.erasesize) {
        if (d.block_bad(at)) {
            if (skip_bad) {
                continue;
            }
            return EIO;
        }
        const auto worn = d.worn_blocks.find(at / d.erasesize);
        // A request refused with another error than the flash's reaches no chip.
        if (worn != d.worn_blocks.end() && worn->second != EIO) {
            if (failed_at != nullptr) {
                *failed_at = at;
            }
            return worn->second;
        }
        if (!erase_to_ff(d, fd, at)) {
            return EIO;
        }
        // A worn block erases, as the driver's chip does, then reports the failure.
        if (worn != d.worn_blocks.end()) {
            if (failed_at != nullptr) {
                *failed_at = at;
            }
            return EIO;
        }
        stats_of(d).erased += 1;
    }
    return 0;
}

int mtd_ioctl(const OpenFile& f, int fd, unsigned long request, void* arg) {
    const MtdDevice& d = *f.mtd;
    switch (request) {
        case MEMGETINFO: {
            if (request_fails(d, "getinfo")) {
                return fail(EIO);
            }
            mtd_info_user info{};
            info.type = d.type;
            info.flags = d.flags;
            info.size = uint32_t(d.size);
            info.erasesize = d.erasesize;
            info.writesize = d.writesize;
            info.oobsize = d.oobsize;
            *static_cast<mtd_info_user*>(arg) = info;
            return 0;
        }
        case MEMGETBADBLOCK: {
            if (request_fails(d, "badblock")) {
                return fail(EIO);
            }
            loff_t offset = *static_cast<const loff_t*>(arg);
            if (offset < 0 || uint64_t(offset) >= d.size) {
                return fail(EINVAL);
            }
            return d.block_bad(uint64_t(offset)) ? 1 : 0;
        }
        case MEMSETBADBLOCK: {
            if (f.accmode == O_RDONLY) {
                return fail(EPERM);
            }
            if (request_fails(d, "markbad")) {
                return fail(EIO);
            }
            if (!d.nand()) {
                return fail(EOPNOTSUPP);
            }
            loff_t offset = *static_cast<const loff_t*>(arg);
            if (offset < 0 || uint64_t(offset) >= d.size) {
                return fail(EINVAL);
            }
            const int err = mark_bad(*f.mtd, fd, uint64_t(offset));
            return err == 0 ? 0 : fail(err);
        }
        case MEMERASE:
        case MEMLOCK:
        case MEMUNLOCK: {
            // The driver refuses every changing request on a descriptor opened read-only.
            if (f.accmode == O_RDONLY) {
                return fail(EPERM);
            }
            const char* name = request == MEMERASE  ? "erase"
                               : request == MEMLOCK ? "lock"
                                                    : "unlock";
            if (request_fails(d, name)) {
                return fail(EIO);
            }
            const auto region = *static_cast<const erase_info_user*>(arg);
            if (request != MEMERASE && d.nand()) {
                return fail(kNotSupported);
            }
            if (region.length == 0 && region.start < d.size) {
                return 0;
            }
            int err = validate_region(d, region);
            if (err == 0 && request == MEMERASE) {
                err = mtd_erase(d, fd, region.start, region.length, false);
            }
            return err == 0 ? 0 : fail(err);
        }
        default:
            return fail(ENOTTY);
    }
}

}  // namespace sim::detail
