// Signed images from outside: the trailer found at the file's end, the whole signature
// check (trailer, component ranges, digests, manifest) against an installed key, the
// listing's signature line, and the text of a trusted key file.
#include <fcntl.h>
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "harness.h"
#include "platform/sys.h"
#include "platform/unique_fd.h"
#include "sign/sign.h"

namespace {

// The key of the seed corpus: seed 32 x 0x01, as the tests' key.
const KeyRing& ring() {
    static const KeyRing keys = [] {
        if (sodium_init() < 0) {
            std::abort();
        }
        uint8_t seed[crypto_sign_SEEDBYTES];
        std::memset(seed, 1, sizeof seed);
        uint8_t pk[crypto_sign_PUBLICKEYBYTES];
        uint8_t sk[crypto_sign_SECRETKEYBYTES];
        crypto_sign_seed_keypair(pk, sk, seed);
        char text[2 * sizeof pk + 1];
        hex_encode(pk, sizeof pk, text);
        text[sizeof text - 1] = '\n';
        std::filesystem::create_directories(fuzz::host_path(kTrustedKeyDir));
        fuzz::put_file("/etc/update/keys/maker.pub", reinterpret_cast<const uint8_t*>(text),
                       sizeof text);
        // A key is taken only when root alone controls it and its folders up to the root:
        // the modes of a camera's root file system, whatever the umask.
        std::filesystem::permissions(fuzz::host_path("/etc/update/keys/maker.pub"),
                                     std::filesystem::perms(0644));
        for (const char* folder : {"/etc/update/keys", "/etc/update", "/etc", "/"}) {
            std::filesystem::permissions(fuzz::host_path(folder), std::filesystem::perms(0755));
        }
        KeyRing r;
        char result[256];
        if (keys_load(&r, result, sizeof result) != 0 || r.count != 1) {
            std::abort();
        }
        return r;
    }();
    return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const KeyRing& keys = ring();
    static const char* kPath = "/dev/shm/fuzz.bin";
    fuzz::put_file(kPath, data, size);

    size_t tail = size < kTrailerSize ? size : kTrailerSize;
    SignatureTrailer trailer{};
    const char* why = nullptr;
    TrailerRead read = trailer_decode(data + size - tail, tail, size, &trailer, &why);
    if (read == TrailerRead::kFound && trailer.image_length + kTrailerSize != size) {
        std::abort();
    }
    if (read == TrailerRead::kDamaged && why == nullptr) {
        std::abort();
    }

    UniqueFd fd(sys::open(kPath, O_RDONLY));
    sign_list(fd.get(), size, keys);
    if (size >= kImageHeaderSize) {
        UpgradeImageHeader header;
        std::memcpy(header.raw, data, kImageHeaderSize);
        ComponentDigests digests{};
        char result[256];
        int code =
            sign_verify_image(fd.get(), size, header, kPath, keys, &digests, result, sizeof result);
        if (code == 0 && read != TrailerRead::kFound) {
            std::abort();
        }
    }

    uint8_t key[kPublicKeySize];
    key_parse_public(data, size, key);
    return 0;
}
