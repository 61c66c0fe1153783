// SHA-512 of streamed bytes (libsodium), and the digests of an image's components that a
// signature check verified: what every later copy of their bytes is compared with.
#pragma once

#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/types.h"

constexpr size_t kDigestSize = 64;

class Sha512 {
  public:
    Sha512() { crypto_hash_sha512_init(&state_); }
    // Feeds size more bytes.
    void update(const void* data, size_t size) {
        crypto_hash_sha512_update(&state_, static_cast<const uint8_t*>(data), size);
    }
    // Writes the digest of every byte fed into out. Once only: the state is used up.
    void final(uint8_t out[kDigestSize]) { crypto_hash_sha512_final(&state_, out); }

  private:
    crypto_hash_sha512_state state_;
};

// The SHA-512 of each present component's data (the size bytes at its offset), by
// component index.
struct ComponentDigests {
    uint8_t digest[kComponentCount][kDigestSize];
};

// True when the streamed bytes' digest is the expected one. Consumes sha.
inline bool digest_matches(Sha512& sha, const uint8_t expected[kDigestSize]) {
    uint8_t got[kDigestSize];
    sha.final(got);
    return memcmp(got, expected, kDigestSize) == 0;
}
