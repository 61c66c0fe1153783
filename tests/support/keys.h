// Signing keys for tests: key pairs made from a fixed seed (so that signatures, which
// Ed25519 makes deterministic, are the same in every run), written as upfw-pack's key
// files, and installed as trusted keys of the current simulated camera.
#pragma once

#include <cstdint>
#include <string>

namespace testing_support {

struct TestKey {
    std::string secret_file;  // upfw-pack's secret key file, mode 0600
    std::string public_text;  // the public key file's text: 64 hex digits and a newline
    std::string id;           // key id, 16 hex digits
};

// The key pair of a seed of 32 bytes `seed`, its secret key file written as dir/name.
TestKey make_test_key(const std::string& dir, const std::string& name, uint8_t seed);

// Writes the public key to /etc/update/keys/file_name of the current camera.
void install_key(const TestKey& key, const std::string& file_name);
// Writes text to /etc/update/keys/file_name of the camera at root (a host path): the
// file 0644, the folders from the keys' own up to root 0755, as root needs them.
void install_key_file(const std::string& root, const std::string& file_name,
                      const std::string& text);

}  // namespace testing_support
