// Signed upgrade images. A camera trusts the Ed25519 public keys installed in
// kTrustedKeyDir, one key per file. Without any, images are taken as they are and a
// signature trailer is ignored. With at least one, -a and -u take only an image whose
// trailer names an installed key and whose signature verifies over the header and the
// digests of its components; the writer then compares what it writes with those digests,
// and the read-back what it reads with the signed header's CRC-32s.
#pragma once

#include <sodium.h>

#include <cstddef>
#include <cstdint>

#include "common/digest.h"
#include "common/result_codes.h"
#include "image/image_file.h"
#include "image/image_format.h"
#include "sign/trailer.h"

inline constexpr char kTrustedKeyDir[] = "/etc/update/keys";
constexpr int kMaxTrustedKeys = 8;
constexpr size_t kKeyFileNameSize = 64;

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
// '.' must be a regular file (not a link) holding one public key, and it and every folder
// up to / (real folders, not links) must be root's and writable by no group or other user.
// 0 with ring->count keys (0 when the folder is missing or empty); codes::kBadKeyFile
// after a report naming the file or folder (its text in result_text) when an entry is not
// such a key, a folder is not root's alone or the folder cannot be read: a camera that was
// given keys never falls back to taking unsigned images.
int keys_load(KeyRing* ring, char* result_text, size_t cap);

// The installed key with this id, or nullptr.
const TrustedKey* keys_find(const KeyRing& ring, const uint8_t id[kKeyIdSize]);

// A public key file's text: 64 hex digits, optionally followed by one newline.
bool key_parse_public(const uint8_t* text, size_t size, uint8_t out[kPublicKeySize]);

// Hex digits into bytes: exactly 2 * count digits, either case.
bool hex_decode(const uint8_t* text, size_t digits, uint8_t* out, size_t count);
// Bytes into 2 * count lower-case hex digits (no NUL).
void hex_encode(const uint8_t* bytes, size_t count, char* out);

// Checks the signature of the open image (file_size bytes, header already read) against
// the ring, reading every present component once. 0 with the verified digests (and the
// CRC-32s of the same bytes) in *out;
// otherwise one of the refusal codes above, reported on standard error and in
// result_text, or -1 after a reported read failure.
int sign_verify_image(int fd, uint64_t file_size, const UpgradeImageHeader& header,
                      const char* path, const KeyRing& ring, ComponentDigests* out,
                      char* result_text, size_t cap);

// The signature check of a streamed image (--stream) at the stream's end: the trailer is
// the stream's last bytes (tail, tail_size of them, of stream_size read), the digests those
// computed of each present component as it passed. Results and reports as
// sign_verify_image's.
int sign_verify_stream(const uint8_t* tail, size_t tail_size, uint64_t stream_size,
                       const UpgradeImageHeader& header, const ComponentDigests& digests,
                       const char* path, const KeyRing& ring, char* result_text, size_t cap);

// The listing's line about the signature: "signed  = ..." (not signed, damaged trailer,
// or the key and whether it is installed). The signature itself is not checked here.
void sign_list(int fd, uint64_t file_size, const KeyRing& ring);

// The check of a run that is about to use the image for -a or -u. No key installed: 0
// and *verified false, nothing read. Keys installed: 0 with *verified true and the
// verified digests in *digests, or a refusal code after its report (its text in
// result_text). An image that did not open is left to the steps that report it.
int sign_check_image(const image::Handle& image, ComponentDigests* digests, bool* verified,
                     char* result_text, size_t cap);

// For -l: with keys installed, the signature line of the image; nothing without keys.
void sign_list_image(const image::Handle& image);
