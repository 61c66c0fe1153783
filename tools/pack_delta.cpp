// upfw-pack delta: the delta image of a new upgrade image against the one the cameras run.
// The kernel and the file system are each sent as a VCDIFF delta (made by the xdelta3
// program, in the windows the camera decodes) when that is smaller than the component,
// every other component whole; each delta is decoded again here, by the camera's own
// decoder, and must rebuild the new component exactly before it is taken.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "delta/delta_image.h"
#include "delta/vcdiff.h"
#include "image/image_format.h"
#include "sign/trailer.h"
#include "tools/pack.h"
#include "tools/pack_io.h"

extern char** environ;

namespace {

constexpr size_t kChunkSize = 64 * 1024;

// An upgrade image given on the command line: its descriptor, size, header and whether a
// signature trailer follows its components.
struct Source {
    std::string path;
    Fd fd{-1};
    uint64_t size = 0;
    UpgradeImageHeader header{};
    bool signed_image = false;
};

int bad(const std::string& path, const char* why) {
    std::fprintf(stderr, "upfw-pack: %s: %s\n", path.c_str(), why);
    return 1;
}

int cannot(const char* what, const std::string& path) {
    std::fprintf(stderr, "upfw-pack: cannot %s %s: %s\n", what, path.c_str(), std::strerror(errno));
    return 1;
}

// Reads exactly size bytes at offset. False on a failed or short read (errno EIO then).
bool read_at(int fd, uint8_t* buf, size_t size, uint64_t offset) {
    while (size > 0) {
        ssize_t n = ::pread(fd, buf, size, off_t(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = EIO;
            }
            return false;
        }
        buf += n;
        size -= size_t(n);
        offset += uint64_t(n);
    }
    return true;
}

// Copies the size bytes at offset of in to out (when out >= 0), returning their CRC-32
// in *crc. 0, or 1 after a message.
int copy_range(const Source& in, uint64_t offset, uint64_t size, int out,
               const std::string& out_path, uint32_t* crc) {
    std::vector<uint8_t> buf(kChunkSize);
    *crc = 0;
    while (size > 0) {
        const size_t n = size < buf.size() ? size_t(size) : buf.size();
        if (!read_at(in.fd.get(), buf.data(), n, offset)) {
            return cannot("read", in.path);
        }
        *crc = crc32_update(*crc, buf.data(), n);
        if (out >= 0 && !write_all(out, buf.data(), n)) {
            return cannot("write", out_path);
        }
        offset += n;
        size -= n;
    }
    return 0;
}

// Opens an image and checks that it is one: a header whose entries carry their names,
// present components inside the file, each with the CRC-32 of its entry, and nothing
// after them but a signature trailer. 0, or 1 after a message.
int open_image(const std::string& path, Source* image) {
    image->path = path;
    image->fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (image->fd.get() < 0 || ::fstat(image->fd.get(), &st) != 0) {
        return cannot("read", path);
    }
    image->size = uint64_t(st.st_size);
    if (!S_ISREG(st.st_mode) || image->size < kImageHeaderSize) {
        return bad(path, "no upgrade image");
    }
    if (!read_at(image->fd.get(), image->header.raw, kImageHeaderSize, 0)) {
        return cannot("read", path);
    }
    if (delta::is_delta_image(image->header.raw)) {
        return bad(path, "a delta image, not an upgrade image");
    }
    uint64_t end = kImageHeaderSize;
    for (int i = 0; i < kComponentCount; ++i) {
        const ImageEntry e = image_entry(image->header, i);
        if (std::strcmp(e.name, kComponentNames[i]) != 0) {
            return bad(path, "no upgrade image (its header entries do not carry their names)");
        }
        if (!e.present()) {
            continue;
        }
        if (e.offset != end || uint64_t(e.offset) + e.size > image->size) {
            return bad(path, "an image whose components do not follow its header");
        }
        end = uint64_t(e.offset) + e.size;
        uint32_t crc = 0;
        if (copy_range(*image, e.offset, e.size, -1, "", &crc) != 0) {
            return 1;
        }
        if (crc != e.crc32) {
            std::fprintf(stderr, "upfw-pack: %s: the CRC-32 of its %s component differs\n",
                         path.c_str(), e.name);
            return 1;
        }
    }
    if (image->size != end) {
        uint8_t tail[kTrailerSize];
        SignatureTrailer trailer{};
        if (image->size != end + kTrailerSize ||
            !read_at(image->fd.get(), tail, kTrailerSize, end) ||
            trailer_decode(tail, kTrailerSize, image->size, &trailer) != TrailerRead::kFound) {
            return bad(path, "bytes after its components that are no signature trailer");
        }
        image->signed_image = true;
    }
    return 0;
}

// The executable file NAME in a folder of PATH, the first one as posix_spawnp would take
// it; empty when there is none. Looked up here rather than left to posix_spawnp, which
// cannot always report a program it failed to start (under qemu's user-mode emulator the
// child is a plain fork, and a missing program reads as one that failed).
std::string find_on_path(const char* name) {
    const char* path = std::getenv("PATH");
    const std::string dirs = path != nullptr ? path : "/bin:/usr/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) {
            end = dirs.size();
        }
        const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
        const std::string candidate = dir + "/" + name;
        struct stat st;
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return "";
}

// Runs xdelta3 to make the delta of target against base, in the camera's windows. 0, or 1
// after a message.
int run_xdelta3(const std::string& base, const std::string& target, const std::string& out,
                uint64_t base_size) {
    const std::string window = std::to_string(delta::kMaxTargetWindow);
    // The whole base in the maker's window, so that every match is found.
    const std::string source_window =
        std::to_string(base_size < (1u << 20) ? (1u << 20) : base_size);
    // No application header (it would carry the temporary files' names), no external
    // (de)compression, no secondary compression: the camera decodes plain VCDIFF.
    std::vector<std::string> args = {"xdelta3",     "-e", "-f",   "-q",   "-9",   "-A",
                                     "-D",          "-S", "none", "-W",   window, "-B",
                                     source_window, "-s", base,   target, out};
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const std::string program = find_on_path("xdelta3");
    pid_t pid = 0;
    const int spawned = program.empty() ? ENOENT
                                        : posix_spawn(&pid, program.c_str(), nullptr, nullptr,
                                                      argv.data(), environ);
    if (spawned != 0) {
        std::fprintf(stderr, "upfw-pack: cannot run xdelta3 (Debian: the xdelta3 package): %s\n",
                     std::strerror(spawned));
        return 1;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return cannot("wait for", "xdelta3");
        }
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "upfw-pack: xdelta3 failed making the delta of %s\n", target.c_str());
        return 1;
    }
    return 0;
}

class FileInput : public delta::Input {
  public:
    explicit FileInput(int fd) : fd_(fd) {}
    ssize_t read(uint8_t* buf, size_t size) override {
        ssize_t n;
        do {
            n = ::read(fd_, buf, size);
        } while (n < 0 && errno == EINTR);
        return n;
    }

  private:
    int fd_;
};

class FileBase : public delta::Base {
  public:
    FileBase(int fd, uint64_t size) : fd_(fd), size_(size) {}
    uint64_t size() const override { return size_; }
    int read(uint64_t offset, uint8_t* buf, size_t size) override {
        return read_at(fd_, buf, size, offset) ? 0 : -1;
    }

  private:
    int fd_;
    uint64_t size_;
};

// Decodes the delta as the camera will, against the base: it must rebuild the entry's
// bytes (its size and CRC-32). 0, or 1 after a message.
int check_delta(const std::string& delta_path, const std::string& base_path, uint64_t base_size,
                const ImageEntry& entry) {
    Fd patch(::open(delta_path.c_str(), O_RDONLY | O_CLOEXEC));
    Fd base(::open(base_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (patch.get() < 0 || base.get() < 0) {
        return cannot("read", delta_path);
    }
    FileInput input(patch.get());
    FileBase source(base.get(), base_size);
    delta::Decoder decoder(input, source, entry.size);
    uint32_t crc = 0;
    for (;;) {
        const uint8_t* data = nullptr;
        size_t size = 0;
        const delta::Decoded d = decoder.next(&data, &size);
        if (d == delta::Decoded::kEnd) {
            break;
        }
        if (d != delta::Decoded::kWindow) {
            std::fprintf(stderr, "upfw-pack: the delta of %s does not decode: %s\n", entry.name,
                         decoder.why());
            return 1;
        }
        crc = crc32_update(crc, data, size);
    }
    if (crc != entry.crc32) {
        std::fprintf(stderr, "upfw-pack: the delta of %s rebuilds other bytes\n", entry.name);
        return 1;
    }
    return 0;
}

// Removes the temporary files and their folder when the run ends.
struct TempDir {
    std::string path;
    std::vector<std::string> files;
    ~TempDir() {
        for (const std::string& f : files) {
            ::unlink(f.c_str());
        }
        if (!path.empty()) {
            ::rmdir(path.c_str());
        }
    }
    std::string file(const char* name) {
        files.push_back(path + "/" + name);
        return files.back();
    }
};

// Extracts component index of image into a file of the folder.
int extract(const Source& image, int index, const std::string& path) {
    const ImageEntry e = image_entry(image.header, index);
    Fd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    uint32_t crc = 0;
    if (out.get() < 0) {
        return cannot("write", path);
    }
    if (copy_range(image, e.offset, e.size, out.get(), path, &crc) != 0) {
        return 1;
    }
    return out.close() == 0 ? 0 : cannot("write", path);
}

// Appends the file at path to out.
int append_file(const std::string& path, int out, const std::string& out_path) {
    Source in;
    in.path = path;
    in.fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (in.fd.get() < 0 || ::fstat(in.fd.get(), &st) != 0) {
        return cannot("read", path);
    }
    uint32_t crc = 0;
    return copy_range(in, 0, uint64_t(st.st_size), out, out_path, &crc);
}

}  // namespace

int pack_delta(const std::string& old_path, const std::string& new_path,
               const std::string& output) {
    Source base;
    Source image;
    if (open_image(old_path, &base) != 0 || open_image(new_path, &image) != 0) {
        return 1;
    }
    TempDir temp;
    std::string pattern = output + ".partial.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        return cannot("write", pattern);
    }
    temp.path = pattern;

    delta::DeltaHeader header{};
    const ImageEntry old_ker = image_entry(base.header, kCompKer);
    const ImageEntry old_fs = image_entry(base.header, kCompFs);
    header.ker = {old_ker.version, old_ker.present() ? old_ker.size : 0, old_ker.crc32};
    header.fs = {old_fs.version, old_fs.present() ? old_fs.size : 0, old_fs.crc32};
    std::string deltas[kComponentCount];
    for (int i = 0; i < kComponentCount; ++i) {
        const ImageEntry e = image_entry(image.header, i);
        header.carried[i] = e.present() ? delta::Carried::kWhole : delta::Carried::kAbsent;
        header.length[i] = e.present() ? e.size : 0;
        const ImageEntry old = image_entry(base.header, i);
        if ((i != kCompKer && i != kCompFs) || !e.present() || !old.present()) {
            continue;
        }
        const std::string name = kComponentNames[i];
        const std::string old_file = temp.file((name + ".base").c_str());
        const std::string new_file = temp.file((name + ".new").c_str());
        deltas[i] = temp.file((name + ".vcdiff").c_str());
        if (extract(base, i, old_file) != 0 || extract(image, i, new_file) != 0 ||
            run_xdelta3(old_file, new_file, deltas[i], old.size) != 0 ||
            check_delta(deltas[i], old_file, old.size, e) != 0) {
            return 1;
        }
        struct stat st;
        if (::stat(deltas[i].c_str(), &st) != 0) {
            return cannot("read", deltas[i]);
        }
        // A delta no smaller than the component gains nothing: it goes whole.
        if (uint64_t(st.st_size) < e.size) {
            header.carried[i] = delta::Carried::kDelta;
            header.length[i] = uint32_t(st.st_size);
        }
    }

    const std::string partial = temp.file("image");
    Fd out(::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (out.get() < 0) {
        return cannot("write", partial);
    }
    uint8_t raw[delta::kDeltaHeaderSize];
    delta::encode_delta_header(header, raw);
    if (!write_all(out.get(), raw, sizeof raw) ||
        !write_all(out.get(), image.header.raw, kImageHeaderSize)) {
        return cannot("write", partial);
    }
    uint64_t end = kImageHeaderSize;
    for (int i = 0; i < kComponentCount; ++i) {
        const ImageEntry e = image_entry(image.header, i);
        uint32_t crc = 0;
        if (header.carried[i] == delta::Carried::kWhole) {
            if (copy_range(image, e.offset, e.size, out.get(), partial, &crc) != 0) {
                return 1;
            }
        } else if (header.carried[i] == delta::Carried::kDelta &&
                   append_file(deltas[i], out.get(), partial) != 0) {
            return 1;
        }
        if (e.present()) {
            end = uint64_t(e.offset) + e.size;
        }
        if (header.carried[i] != delta::Carried::kAbsent) {
            std::printf("%s: %s, %u bytes for %u\n", e.name,
                        header.carried[i] == delta::Carried::kDelta ? "delta" : "whole",
                        header.length[i], e.size);
        }
    }
    uint32_t crc = 0;
    if (image.signed_image && copy_range(image, end, kTrailerSize, out.get(), partial, &crc) != 0) {
        return 1;
    }
    if (out.close() != 0) {
        return cannot("write", partial);
    }
    if (::rename(partial.c_str(), output.c_str()) != 0) {
        return cannot("write", output);
    }
    return 0;
}
