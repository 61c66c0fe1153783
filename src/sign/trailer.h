// The signature trailer of an upgrade image and the manifest it signs.
//
// A signed image is an ordinary image followed by a 96-byte trailer as the file's last
// bytes. The header and components are found by their offsets, so a reader that does not
// know the trailer never reads it.
//
//   trailer (96 bytes, at file size - 96)
//     0   8   image length, u64: the bytes before the trailer (= file size - 96)
//     8   8   key id: the first 8 bytes of SHA-512 of the signing Ed25519 public key
//     16  64  Ed25519 signature of the manifest (detached)
//     80  4   format version, u32: 2 (1, of SHA-512 digests, is no longer taken)
//     84  4   trailer size, u32: 96
//     88  8   magic "upfwsign"
//
//   manifest (the signed message, 12 + 2048 + 32 * n bytes)
//     0     8     magic "upfwsign"
//     8     4     format version, u32: 2
//     12    2048  the image header, as it lies in the file
//     2060  32*n  SHA-256 of each present component's data (the size bytes at its offset,
//                 padding included), in index order; n is the number of present ones
//
// Every integer is little-endian and decoded byte by byte. A present component lies
// inside the image length: data behind it would be neither signed nor read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/digest.h"
#include "common/types.h"
#include "image/image_format.h"

constexpr uint32_t kTrailerSize = 96;
constexpr uint32_t kTrailerVersion = 2;
constexpr size_t kKeyIdSize = 8;
constexpr size_t kPublicKeySize = 32;
constexpr size_t kSignatureSize = 64;
constexpr size_t kManifestMaxSize = 12 + kImageHeaderSize + kComponentCount * kDigestSize;
inline constexpr char kTrailerMagic[8] = {'u', 'p', 'f', 'w', 's', 'i', 'g', 'n'};

struct SignatureTrailer {
    uint64_t image_length;
    uint8_t key_id[kKeyIdSize];
    uint8_t signature[kSignatureSize];
    uint32_t version;
};

enum class TrailerRead {
    kFound,
    kAbsent,   // no magic at the end: the image is not signed
    kDamaged,  // the magic is there, the rest does not hold together
};

// Decodes the trailer from the file's last bytes: tail holds the last tail_size bytes of
// a file of file_size bytes (tail_size is at most kTrailerSize; less only when the file
// is shorter). On kDamaged, *why (when given) names the fault.
TrailerRead trailer_decode(const uint8_t* tail, size_t tail_size, uint64_t file_size,
                           SignatureTrailer* out, const char** why = nullptr);

// Encodes a trailer of kTrailerVersion.
void trailer_encode(const SignatureTrailer& trailer, uint8_t out[kTrailerSize]);

// Builds the manifest of a header and its components' digests into out (at least
// kManifestMaxSize bytes). Returns its length.
size_t manifest_build(const UpgradeImageHeader& header, const ComponentDigests& digests,
                      uint8_t* out);

// The key id of a public key: the first 8 bytes of its SHA-512.
void key_id_of(const uint8_t public_key[kPublicKeySize], uint8_t id[kKeyIdSize]);

// The key id as 16 lower-case hex digits and a NUL.
void key_id_text(const uint8_t id[kKeyIdSize], char out[2 * kKeyIdSize + 1]);
