// Signed upgrade images. A camera trusts the Ed25519 public keys installed in
// kTrustedKeyDir, one key per file. Without any, images are taken as they are and a
// signature trailer is ignored. With at least one, -a and -u take only an image whose
// trailer names an installed key and whose signature verifies over the header and the
// digests of its components; the writer and the read-back then compare what they write
// and read with those digests.
#pragma once

#include <sodium.h>

#include <cstddef>
#include <cstdint>

#include "image/image_format.h"
#include "sign/trailer.h"

inline constexpr char kTrustedKeyDir[] = "/etc/update/keys";
constexpr int kMaxTrustedKeys = 8;
constexpr size_t kKeyFileNameSize = 64;

// Refusals of an image on a camera with keys, each with its message and exit status.
constexpr int kSignNotSigned = -40;     // no trailer
constexpr int kSignDamaged = -41;       // a trailer that does not hold together
constexpr int kSignUnknownKey = -42;    // signed by a key that is not installed
constexpr int kSignBadSignature = -43;  // the signature does not verify
constexpr int kSignBadKeyFile = -44;    // an installed key file cannot be used

struct TrustedKey {
    uint8_t public_key[kPublicKeySize];
    uint8_t id[kKeyIdSize];
    char file[kKeyFileNameSize];  // name within kTrustedKeyDir
};

struct KeyRing {
    int count = 0;
    TrustedKey keys[kMaxTrustedKeys];
};

// Loads every key installed in kTrustedKeyDir: each entry whose name does not start with
// '.' must be a regular file holding one public key. 0 with ring->count keys (0 when the
// folder is missing or empty); kSignBadKeyFile after a report (its text in result_text)
// when an entry is not a key or the folder cannot be read: a camera that was given keys
// never falls back to taking unsigned images.
int keys_load(KeyRing* ring, char* result_text, size_t cap);

// The installed key with this id, or nullptr.
const TrustedKey* keys_find(const KeyRing& ring, const uint8_t id[kKeyIdSize]);

// A public key file's text: 64 hex digits, optionally followed by one newline.
bool key_parse_public(const uint8_t* text, size_t size, uint8_t out[kPublicKeySize]);

// Hex digits into bytes: exactly 2 * count digits, either case.
bool hex_decode(const uint8_t* text, size_t digits, uint8_t* out, size_t count);
// Bytes into 2 * count lower-case hex digits (no NUL).
void hex_encode(const uint8_t* bytes, size_t count, char* out);

// Streams bytes through SHA-512.
class Sha512 {
  public:
    Sha512() { crypto_hash_sha512_init(&state_); }
    void update(const void* data, size_t size) {
        crypto_hash_sha512_update(&state_, static_cast<const uint8_t*>(data), size);
    }
    void final(uint8_t out[kDigestSize]) { crypto_hash_sha512_final(&state_, out); }

  private:
    crypto_hash_sha512_state state_;
};

// Checks the signature of the open image (file_size bytes, header already read) against
// the ring, reading every present component once. 0 with the verified digests in *out;
// otherwise one of the refusal codes above, reported on standard error and in
// result_text, or -1 after a reported read failure.
int sign_verify_image(int fd, uint64_t file_size, const UpgradeImageHeader& header,
                      const char* path, const KeyRing& ring, ComponentDigests* out,
                      char* result_text, size_t cap);

// The listing's line about the signature: "signed  = ..." (not signed, damaged trailer,
// or the key and whether it is installed). The signature itself is not checked here.
void sign_list(int fd, uint64_t file_size, const KeyRing& ring);
