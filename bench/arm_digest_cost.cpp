// Digests N bytes with SHA-512 (libsodium) or with the tool's CRC-32, for counting the
// instructions of each per byte on the camera's processor (bench/arm_digest_cost.sh).
#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/crc32.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: arm_digest_cost sha512|crc32 BYTES\n");
        return 2;
    }
    const size_t n = std::strtoul(argv[2], nullptr, 10);
    static unsigned char data[1 << 20];
    for (size_t i = 0; i < sizeof data; ++i) {
        data[i] = static_cast<unsigned char>(i * 131 + 7);
    }
    if (n > sizeof data) {
        return 2;
    }
    unsigned out = 0;
    if (std::strcmp(argv[1], "sha512") == 0) {
        // 16 KiB pieces, as the tool streams them.
        crypto_hash_sha512_state st;
        crypto_hash_sha512_init(&st);
        for (size_t at = 0; at < n; at += 16384) {
            crypto_hash_sha512_update(&st, data + at, n - at < 16384 ? n - at : 16384);
        }
        unsigned char digest[64];
        crypto_hash_sha512_final(&st, digest);
        out = digest[0];
    } else {
        out = crc32_update(0, data, n);
    }
    return static_cast<int>(out & 1);
}
