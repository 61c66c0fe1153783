// The image writer of upfw-pack: plans the layout from the component files' sizes, then
// streams each file through a fixed buffer, padding it and computing its CRC on the way.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/crc32.h"
#include "image/image_format.h"
#include "sign/sign.h"
#include "tools/pack.h"
#include "tools/pack_io.h"

namespace {

constexpr size_t kChunkSize = 64 * 1024;

struct Planned {
    dev_t device = 0;  // identity of the component file
    ino_t inode = 0;
    uint64_t file_size = 0;
    uint64_t padded_size = 0;
    uint32_t offset = 0;
    uint32_t crc = 0;
    uint8_t digest[kDigestSize] = {};  // of the data and padding, as the CRC; when signing
};

uint32_t component_align(int index) {
    return index == kCompBld || index == kCompBld2 ? kBootLoaderAlign : kComponentAlign;
}

// Stats every given file and lays the components out behind the header.
int plan_layout(const PackRequest& request, Planned planned[kComponentCount]) {
    uint64_t end = kImageHeaderSize;
    for (int i = 0; i < kComponentCount; ++i) {
        const std::string& file = request.components[i].file;
        if (file.empty()) {
            continue;
        }
        struct stat st;
        if (::stat(file.c_str(), &st) != 0) {
            std::fprintf(stderr, "upfw-pack: cannot read %s: %s\n", file.c_str(),
                         std::strerror(errno));
            return 1;
        }
        if (!S_ISREG(st.st_mode)) {
            std::fprintf(stderr, "upfw-pack: %s is not a regular file\n", file.c_str());
            return 1;
        }
        if (st.st_size == 0) {
            // An entry of size 0 would read as absent: refuse rather than drop it.
            std::fprintf(stderr, "upfw-pack: %s is empty\n", file.c_str());
            return 1;
        }
        uint64_t align = component_align(i);
        planned[i].device = st.st_dev;
        planned[i].inode = st.st_ino;
        planned[i].file_size = uint64_t(st.st_size);
        planned[i].padded_size = (planned[i].file_size + align - 1) / align * align;
        if (end + planned[i].padded_size > kPackMaxImageSize) {
            std::fprintf(stderr,
                         "upfw-pack: the image would be larger than 2 GiB (%s does not fit)\n",
                         file.c_str());
            return 1;
        }
        planned[i].offset = uint32_t(end);
        end += planned[i].padded_size;
    }
    return 0;
}

// Copies one component file to out, then its 0xFF padding; the CRC covers both, and so
// does the digest when the image is signed (digest true): an unsigned image needs none.
int stream_component(int out, const std::string& file, Planned& planned, std::vector<uint8_t>& buf,
                     const std::string& output, bool digest) {
    Fd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) {
        std::fprintf(stderr, "upfw-pack: cannot read %s: %s\n", file.c_str(), std::strerror(errno));
        return 1;
    }
    uint32_t crc = 0;
    Digest sha;
    uint64_t done = 0;
    while (done < planned.file_size) {
        size_t want = size_t(std::min<uint64_t>(buf.size(), planned.file_size - done));
        ssize_t n = ::read(in.get(), buf.data(), want);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            std::fprintf(stderr, "upfw-pack: cannot read %s: %s\n", file.c_str(),
                         std::strerror(errno));
            return 1;
        }
        if (n == 0) {
            std::fprintf(stderr, "upfw-pack: %s became shorter while it was read\n", file.c_str());
            return 1;
        }
        crc = crc32_update(crc, buf.data(), size_t(n));
        if (digest) {
            sha.update(buf.data(), size_t(n));
        }
        if (!write_all(out, buf.data(), size_t(n))) {
            std::fprintf(stderr, "upfw-pack: cannot write %s: %s\n", output.c_str(),
                         std::strerror(errno));
            return 1;
        }
        done += uint64_t(n);
    }
    uint64_t pad = planned.padded_size - planned.file_size;
    std::fill(buf.begin(), buf.end(), uint8_t(0xFF));
    while (pad > 0) {
        size_t n = size_t(std::min<uint64_t>(buf.size(), pad));
        crc = crc32_update(crc, buf.data(), n);
        if (digest) {
            sha.update(buf.data(), n);
        }
        if (!write_all(out, buf.data(), n)) {
            std::fprintf(stderr, "upfw-pack: cannot write %s: %s\n", output.c_str(),
                         std::strerror(errno));
            return 1;
        }
        pad -= n;
    }
    planned.crc = crc;
    if (digest) {
        sha.final(planned.digest);
    }
    return 0;
}

// Appends the signature trailer: the manifest of the final header and the components'
// digests, signed with key, behind the image's last byte (image_length).
int append_trailer(int out, const UpgradeImageHeader& header,
                   const Planned planned[kComponentCount], uint64_t image_length,
                   const SigningKey& key, const std::string& path) {
    ComponentDigests digests{};
    for (int i = 0; i < kComponentCount; ++i) {
        std::memcpy(digests.digest[i], planned[i].digest, kDigestSize);
    }
    uint8_t manifest[kManifestMaxSize];
    size_t length = manifest_build(header, digests, manifest);
    SignatureTrailer trailer{};
    trailer.image_length = image_length;
    std::memcpy(trailer.key_id, key.id, kKeyIdSize);
    crypto_sign_detached(trailer.signature, nullptr, manifest, length, key.secret);
    uint8_t bytes[kTrailerSize];
    trailer_encode(trailer, bytes);
    if (::pwrite(out, bytes, sizeof bytes, off_t(image_length)) != ssize_t(sizeof bytes)) {
        std::fprintf(stderr, "upfw-pack: cannot write %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return 1;
    }
    return 0;
}

void encode_header(const PackRequest& request, const Planned planned[kComponentCount],
                   UpgradeImageHeader& header) {
    std::memset(header.raw, 0, sizeof header.raw);
    for (int i = 0; i < kComponentCount; ++i) {
        uint8_t* e = header.raw + kImageEntrySize * uint32_t(i);
        bool present = !request.components[i].file.empty();
        put_le32(e + 0, present ? planned[i].offset : 0);
        put_le32(e + 4, present ? uint32_t(planned[i].padded_size) : 0);
        put_le32(e + 8, request.components[i].version);
        // addr (12) and flag (16) stay 0; an absent entry carries no date.
        put_le32(e + 20, present ? request.components[i].date : 0);
        std::memcpy(e + 24, kComponentNames[i], std::strlen(kComponentNames[i]));
        put_le32(e + 76, present ? planned[i].crc : 0);
    }
    put_le32(header.raw + kImageAiMaskOffset, uint32_t(request.ai_mask));
    put_le32(header.raw + kImageAiMaskOffset + 4, uint32_t(request.ai_mask >> 32));
}

int write_image(const PackRequest& request, Planned planned[kComponentCount], int out,
                const std::string& path, const SigningKey* key) {
    std::vector<uint8_t> buf(kChunkSize);
    // The header's CRCs are known only after the data: reserve its place, fill it last.
    UpgradeImageHeader header{};
    if (!write_all(out, header.raw, sizeof header.raw)) {
        std::fprintf(stderr, "upfw-pack: cannot write %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return 1;
    }
    for (int i = 0; i < kComponentCount; ++i) {
        if (!request.components[i].file.empty() &&
            stream_component(out, request.components[i].file, planned[i], buf, path,
                             key != nullptr) != 0) {
            return 1;
        }
    }
    encode_header(request, planned, header);
    if (::pwrite(out, header.raw, sizeof header.raw, 0) != ssize_t(sizeof header.raw)) {
        std::fprintf(stderr, "upfw-pack: cannot write %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return 1;
    }
    if (key == nullptr) {
        return 0;
    }
    uint64_t end = kImageHeaderSize;
    for (int i = 0; i < kComponentCount; ++i) {
        if (!request.components[i].file.empty()) {
            end = planned[i].offset + planned[i].padded_size;
        }
    }
    return append_trailer(out, header, planned, end, *key, path);
}

// Opening the temporary file truncates it: when it is a component file, that file would
// be lost and the image would carry the image's own bytes in its place.
bool temp_is_component(const PackRequest& request, const Planned planned[kComponentCount],
                       const std::string& temp) {
    struct stat st;
    if (::stat(temp.c_str(), &st) != 0) {
        return false;
    }
    for (int i = 0; i < kComponentCount; ++i) {
        if (!request.components[i].file.empty() && planned[i].device == st.st_dev &&
            planned[i].inode == st.st_ino) {
            std::fprintf(stderr, "upfw-pack: cannot write %s: it is the component file %s\n",
                         temp.c_str(), request.components[i].file.c_str());
            return true;
        }
    }
    return false;
}

}  // namespace

int pack_image(const PackRequest& request) {
    if (request.output.empty()) {
        std::fprintf(stderr, "upfw-pack: no output file given\n");
        return 1;
    }
    Planned planned[kComponentCount];
    if (plan_layout(request, planned) != 0) {
        return 1;
    }
    // The key is read before anything is written: a key that cannot sign leaves no image.
    SigningKey key;
    if (!request.sign_key.empty() && pack_load_secret_key(request.sign_key, &key) != 0) {
        return 1;
    }
    // Written beside the output and renamed at the end: a failed run leaves no half
    // image under the output's name, and an input named as output is read intact.
    std::string temp = request.output + ".partial";
    if (temp_is_component(request, planned, temp)) {
        return 1;
    }
    Fd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (out.get() < 0) {
        std::fprintf(stderr, "upfw-pack: cannot write %s: %s\n", temp.c_str(),
                     std::strerror(errno));
        return 1;
    }
    int result =
        write_image(request, planned, out.get(), temp, request.sign_key.empty() ? nullptr : &key);
    if (out.close() != 0 && result == 0) {
        std::fprintf(stderr, "upfw-pack: cannot write %s: %s\n", temp.c_str(),
                     std::strerror(errno));
        result = 1;
    }
    if (result == 0 && ::rename(temp.c_str(), request.output.c_str()) != 0) {
        std::fprintf(stderr, "upfw-pack: cannot write %s: %s\n", request.output.c_str(),
                     std::strerror(errno));
        result = 1;
    }
    if (result != 0) {
        ::unlink(temp.c_str());
    }
    return result;
}
