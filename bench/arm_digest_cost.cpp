// Digests N bytes with the signed images' component digest (SHA-256, libsodium) or with the
// tool's CRC-32, for counting the instructions of each per byte on the camera's processor
// (bench/arm_digest_cost.sh).

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/crc32.h"
#include "common/digest.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: arm_digest_cost digest|crc32 BYTES\n");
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
    if (std::strcmp(argv[1], "digest") == 0) {
        // 128 KiB pieces, as the tool streams them.
        constexpr size_t kPiece = 128 * 1024;
        Digest d;
        for (size_t at = 0; at < n; at += kPiece) {
            d.update(data + at, n - at < kPiece ? n - at : kPiece);
        }
        unsigned char digest[kDigestSize];
        d.final(digest);
        out = digest[0];
    } else {
        out = crc32_update(0, data, n);
    }
    return static_cast<int>(out & 1);
}
