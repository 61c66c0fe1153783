// The signature check of an image before anything is written, and the listing's line
// about the signature.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/crc32.h"
#include "common/result_codes.h"
#include "image/stream.h"
#include "platform/sys.h"
#include "sign/sign.h"

namespace {

// Reads the trailer from the file's end. -1 after a reported read failure.
int read_trailer(int fd, uint64_t file_size, SignatureTrailer* trailer, TrailerRead* read,
                 const char** why) {
    uint8_t tail[kTrailerSize];
    // A file shorter than a trailer is read whole from offset 0, and trailer_decode then finds it
    // unsigned. With 10096 bytes the read starts at 10000.
    size_t want = file_size < kTrailerSize ? size_t(file_size) : kTrailerSize;
    errno = 0;  // a short read sets none
    if (sys::pread(fd, tail, want, off_t(file_size - want)) != ssize_t(want)) {
        // The image reader's perror text ("imager"), as everywhere else: callers match it.
        perror("read output imager");
        return -1;
    }
    *read = trailer_decode(tail, want, file_size, trailer, why);
    return 0;
}

// The digest and the CRC-32 of size bytes at offset, in one read through the image
// buffer. -1 after a report.
int digest_range(int fd, uint64_t offset, uint64_t size, uint8_t digest[kDigestSize],
                 uint32_t* crc) {
    uint8_t* const buf = image::piece_buffer();
    Digest d;
    uint32_t c = 0;
    for (uint64_t done = 0; done < size;) {
        size_t want = size - done < image::kPieceSize ? size_t(size - done) : image::kPieceSize;
        errno = 0;
        if (sys::pread(fd, buf, want, off_t(offset + done)) != ssize_t(want)) {
            // The image reader's perror text ("imager"), as everywhere else: callers match it.
            perror("read output imager");
            return -1;
        }
        d.update(buf, want);
        c = crc32_update(c, buf, want);
        done += want;
    }
    d.final(digest);
    *crc = c;
    return 0;
}

// The result log's text is echoed to standard error when it is written.
int not_verified(const char* path, char* result_text, size_t cap) {
    snprintf(result_text, cap, "Signature of %s does not verify\n", path);
    return codes::kBadSignature;
}

}  // namespace

namespace {

// The refusals of a decoded trailer, then the key it names. 0 with *key and its id text,
// or the refusal code after its report.
int check_trailer(TrailerRead read, const SignatureTrailer& trailer, const char* why,
                  const char* path, const KeyRing& ring, const TrustedKey** key,
                  char (&id)[2 * kKeyIdSize + 1], char* result_text, size_t cap) {
    if (read == TrailerRead::kAbsent) {
        fprintf(stderr, "Image %s is not signed: this camera takes signed images only\n", path);
        snprintf(result_text, cap, "Image %s is not signed\n", path);
        return codes::kNotSigned;
    }
    if (read == TrailerRead::kDamaged) {
        fprintf(stderr, "Signature trailer of %s is damaged: %s\n", path, why);
        snprintf(result_text, cap, "Signature trailer of %s is damaged\n", path);
        return codes::kTrailerDamaged;
    }
    key_id_text(trailer.key_id, id);
    *key = keys_find(ring, trailer.key_id);
    if (*key == nullptr) {
        fprintf(stderr, "Image %s is signed by key %s, which is not installed\n", path, id);
        snprintf(result_text, cap, "Image %s is signed by unknown key %s\n", path, id);
        return codes::kUnknownKey;
    }
    return 0;
}

// A present component lies between the header and the trailer: data behind the signed
// bytes would be neither signed nor read. 0, or the refusal after its report.
int check_inside(const ImageEntry& e, int index, uint64_t image_length, const char* path,
                 char* result_text, size_t cap) {
    if (e.offset < kImageHeaderSize || uint64_t(e.offset) + e.size > image_length) {
        fprintf(stderr, "Component %d lies outside the signed image\n", index);
        return not_verified(path, result_text, cap);
    }
    return 0;
}

// The signature of the manifest of the header and the digests. 0 after the line that
// says so, or the refusal.
int check_manifest(const UpgradeImageHeader& header, const ComponentDigests& digests,
                   const SignatureTrailer& trailer, const TrustedKey& key,
                   const char (&id)[2 * kKeyIdSize + 1], const char* path, char* result_text,
                   size_t cap) {
    uint8_t manifest[kManifestMaxSize];
    size_t length = manifest_build(header, digests, manifest);
    if (crypto_sign_verify_detached(trailer.signature, manifest, length, key.public_key) != 0) {
        return not_verified(path, result_text, cap);
    }
    printf("Signature of %s verified: key %s (%s/%s)\n", path, id, kTrustedKeyDir, key.file);
    return 0;
}

// The checks of a signed image once its trailer is read: the trailer and its key, each
// present component inside the signed bytes, its digest into digests (digest_of(index,
// entry): 0, or -1 after a reported read failure), then the manifest's signature.
template <class DigestOf>
int verify_signed(TrailerRead read, const SignatureTrailer& trailer, const char* why,
                  const UpgradeImageHeader& header, const char* path, const KeyRing& ring,
                  const ComponentDigests& digests, DigestOf&& digest_of, char* result_text,
                  size_t cap) {
    char id[2 * kKeyIdSize + 1];
    const TrustedKey* key = nullptr;
    if (int code = check_trailer(read, trailer, why, path, ring, &key, id, result_text, cap);
        code != 0) {
        return code;
    }
    for (int i = 0; i < kComponentCount; ++i) {
        ImageEntry e = image_entry(header, i);
        if (!e.present()) {
            continue;
        }
        if (int code = check_inside(e, i, trailer.image_length, path, result_text, cap);
            code != 0) {
            return code;
        }
        if (digest_of(i, e) != 0) {
            snprintf(result_text, cap, "Signature of %s cannot be checked\n", path);
            return codes::kFailed;
        }
    }
    return check_manifest(header, digests, trailer, *key, id, path, result_text, cap);
}

}  // namespace

int sign_verify_image(int fd, uint64_t file_size, const UpgradeImageHeader& header,
                      const char* path, const KeyRing& ring, ComponentDigests* out,
                      char* result_text, size_t cap) {
    SignatureTrailer trailer{};
    TrailerRead read = TrailerRead::kAbsent;
    const char* why = "";
    if (read_trailer(fd, file_size, &trailer, &read, &why) != 0) {
        snprintf(result_text, cap, "Signature of %s cannot be checked\n", path);
        return codes::kFailed;
    }
    return verify_signed(
        read, trailer, why, header, path, ring, *out,
        [&](int i, const ImageEntry& e) {
            return digest_range(fd, e.offset, e.size, out->digest[i], &out->crc32[i]);
        },
        result_text, cap);
}

int sign_verify_stream(const uint8_t* tail, size_t tail_size, uint64_t stream_size,
                       const UpgradeImageHeader& header, const ComponentDigests& digests,
                       const char* path, const KeyRing& ring, char* result_text, size_t cap) {
    static_assert(image::Stream::kTailSize == kTrailerSize);
    SignatureTrailer trailer{};
    const char* why = "";
    const TrailerRead read = trailer_decode(tail, tail_size, stream_size, &trailer, &why);
    // The digests were taken as the components passed.
    return verify_signed(
        read, trailer, why, header, path, ring, digests, [](int, const ImageEntry&) { return 0; },
        result_text, cap);
}

void sign_list(int fd, uint64_t file_size, const KeyRing& ring) {
    SignatureTrailer trailer{};
    TrailerRead read = TrailerRead::kAbsent;
    const char* why = "";
    // The failed read has already been reported on standard error, so the listing just goes
    // without its signature line.
    if (read_trailer(fd, file_size, &trailer, &read, &why) != 0) {
        return;
    }
    if (read == TrailerRead::kAbsent) {
        printf("signed  = no\n");
        return;
    }
    if (read == TrailerRead::kDamaged) {
        printf("signed  = damaged trailer (%s)\n", why);
        return;
    }
    char id[2 * kKeyIdSize + 1];
    key_id_text(trailer.key_id, id);
    const TrustedKey* key = keys_find(ring, trailer.key_id);
    if (key == nullptr) {
        printf("signed  = key %s, not installed\n", id);
    } else {
        printf("signed  = key %s (%s/%s)\n", id, kTrustedKeyDir, key->file);
    }
}

int sign_check_image(const image::Handle& image, ComponentDigests* digests, bool* verified,
                     char* result_text, size_t cap) {
    *verified = false;
    KeyRing ring;
    int code = keys_load(&ring, result_text, cap);
    // An empty ring and an image that did not open both return 0 here with *verified still false.
    // A caller must look at *verified, not just the result, before relying on the digests.
    if (code != 0 || ring.count == 0 || !image.ok()) {
        return code;
    }
    // sodium_init returns 1 when the library is already initialised, so only a negative result is
    // a failure.
    if (sodium_init() < 0) {
        fputs("The signature check does not start\n", stderr);
        snprintf(result_text, cap, "Signature of %s cannot be checked\n", image.path());
        return codes::kFailed;
    }
    // The check reads through the handle's open descriptor instead of opening the path again, so a
    // file renamed over that path meanwhile is not the one checked.
    code = sign_verify_image(image.fd(), uint64_t(image.size()), image.header(), image.path(), ring,
                             digests, result_text, cap);
    *verified = code == 0;
    return code;
}

void sign_list_image(const image::Handle& image) {
    KeyRing ring;
    // keys_load needs a place for its result text, which the listing has no use for. Its report
    // still reaches standard error, and a bad key file only costs the listing this line.
    char unused[256];
    if (keys_load(&ring, unused, sizeof unused) == 0 && ring.count > 0 && image.ok()) {
        sign_list(image.fd(), uint64_t(image.size()), ring);
    }
}
