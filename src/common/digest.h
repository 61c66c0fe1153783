// The digest of signed images' components: SHA-256 of streamed bytes (libsodium), and
// the digests and CRC-32s of an image's components that a signature check verified:
// what every later copy of their bytes is compared with.
#pragma once

#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/types.h"

constexpr size_t kDigestSize = crypto_hash_sha256_BYTES;  // 32

class Digest {
  public:
    Digest() { crypto_hash_sha256_init(&state_); }
    // Feeds size more bytes.
    void update(const void* data, size_t size) {
        crypto_hash_sha256_update(&state_, static_cast<const uint8_t*>(data), size);
    }
    // Writes the digest of every byte fed into out. Once only: the state is used up.
    void final(uint8_t out[kDigestSize]) { crypto_hash_sha256_final(&state_, out); }

  private:
    crypto_hash_sha256_state state_;
};

// Of each present component's data (the size bytes at its offset), by component index:
// its digest, and the CRC-32 of the same bytes, computed in the same read, so that the
// header's CRC check needs no read of its own.
struct ComponentDigests {
    uint8_t digest[kComponentCount][kDigestSize];
    uint32_t crc32[kComponentCount];
};

// True when the streamed bytes' digest is the expected one. Consumes digest.
inline bool digest_matches(Digest& digest, const uint8_t expected[kDigestSize]) {
    uint8_t got[kDigestSize];
    digest.final(got);
    return memcmp(got, expected, kDigestSize) == 0;
}
