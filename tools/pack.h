// Builds upgrade images from component files.
#pragma once

#include <sodium.h>

#include <cstdint>
#include <optional>
#include <string>

#include "common/types.h"

struct PackComponent {
    std::string file;         // empty: absent
    VersionWord version = 0;  // written also for an absent component
    DateWord date = 0;
};

struct PackRequest {
    PackComponent components[kComponentCount];
    uint64_t ai_mask = 0;
    std::string output;
    std::string sign_key;  // secret key file; empty: the image is not signed
};

// Writes the image. Returns 0, or 1 after printing a clear message to standard error.
int pack_image(const PackRequest& request);

// The largest image upfw-pack writes: offsets and sizes of the header must stay below 2^31.
constexpr uint64_t kPackMaxImageSize = uint64_t(1) << 31;

// An Ed25519 secret key (seed, then public key) and the id of its public key. The secret
// is wiped when the key goes out of scope.
struct SigningKey {
    uint8_t secret[64] = {};
    uint8_t id[8] = {};
    SigningKey() = default;
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;
    ~SigningKey() { sodium_memzero(secret, sizeof secret); }
};

// Creates a key pair: the secret key file (mode 0600) and its public key beside it, as
// secret_path + ".pub". Neither may exist yet. Prints the paths and the key id, never the
// secret. 0, or 1 after a clear message.
int pack_keygen(const std::string& secret_path);

// Reads a secret key file of pack_keygen. Refuses a file that other users may read or
// write, and a key pair that does not hold together. 0, or 1 after a clear message.
int pack_load_secret_key(const std::string& path, SigningKey* key);

// Writes the delta image of the upgrade image new_path against old_path (the base) to
// output: the kernel and the file system as VCDIFF deltas (made by the xdelta3 program)
// where that is smaller, every other component whole, the new image's header and trailer
// unchanged. Prints how each component is carried. 0, or 1 after a clear message.
int pack_delta(const std::string& old_path, const std::string& new_path, const std::string& output);

// The command line of upfw-pack. Returns its exit status: 0, 1 (bad input), 2 (bad usage).
int upfw_pack_main(int argc, char** argv);

// Parses a version word: "0x2b070051", a decimal number, or "43.7.0.81" (top byte first).
std::optional<VersionWord> pack_parse_version(const char* text);
// Parses a date "2024/1/15" (year/month/day).
std::optional<DateWord> pack_parse_date(const char* text);

// For tests: writes to output an image with small "ker" and "fs" components of
// deterministic bytes (their files are written beside it, as output + ".ker" and ".fs").
// fs gets fs_version and fs_date, ker the same words; the other entries carry only their
// names. Returns 0 or 1, as pack_image.
int pack_test_image(const std::string& output, VersionWord fs_version, DateWord fs_date);
