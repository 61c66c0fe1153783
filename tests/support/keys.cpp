#include "support/keys.h"

#include <sodium.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "sign/sign.h"
#include "sim/sim.h"
#include "support/run.h"

namespace testing_support {

TestKey make_test_key(const std::string& dir, const std::string& name, uint8_t seed) {
    if (sodium_init() < 0) {
        throw std::runtime_error("libsodium does not start");
    }
    uint8_t seed_bytes[crypto_sign_SEEDBYTES];
    std::memset(seed_bytes, seed, sizeof seed_bytes);
    uint8_t pk[crypto_sign_PUBLICKEYBYTES];
    uint8_t sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_seed_keypair(pk, sk, seed_bytes);

    TestKey key;
    key.secret_file = dir + "/" + name;
    std::string secret(2 * sizeof sk, '\0');
    hex_encode(sk, sizeof sk, secret.data());
    write_file(key.secret_file, secret + "\n");
    ::chmod(key.secret_file.c_str(), 0600);
    key.public_text.assign(2 * sizeof pk, '\0');
    hex_encode(pk, sizeof pk, key.public_text.data());
    key.public_text += "\n";
    uint8_t id[kKeyIdSize];
    key_id_of(pk, id);
    char id_text[2 * kKeyIdSize + 1];
    key_id_text(id, id_text);
    key.id = id_text;
    return key;
}

void install_key(const TestKey& key, const std::string& file_name) {
    install_key_file(sim::resolve("/"), file_name, key.public_text);
}

void install_key_file(const std::string& root, const std::string& file_name,
                      const std::string& text) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(root) / std::string(kTrustedKeyDir).substr(1);
    fs::create_directories(dir);
    // As the camera's root file system has them, whatever the umask of the tests: only
    // such keys are taken.
    for (fs::path p = dir;; p = p.parent_path()) {
        fs::permissions(p, fs::perms(0755));
        if (p == fs::path(root)) {
            break;
        }
    }
    write_file((dir / file_name).string(), text);
    fs::permissions(dir / file_name, fs::perms(0644));
}

}  // namespace testing_support
