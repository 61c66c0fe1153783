// Signing keys of upfw-pack: creating a key pair, and reading the secret key to sign
// with. A secret key file holds 128 hex digits (the 32-byte seed, then the public key)
// and a newline, readable by its owner only; the public key file beside it (NAME.pub)
// holds 64 hex digits and a newline, the form the camera takes in /etc/update/keys.
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sign/sign.h"
#include "tools/pack.h"

namespace {

// Creates path (never over an existing file) holding text, with mode. False after a report.
bool create_key_file(const std::string& path, const char* text, size_t size, mode_t mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        std::fprintf(stderr, "upfw-pack: cannot create %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return false;
    }
    // The umask may only take bits away; the mode is set exactly all the same.
    errno = 0;
    bool ok = ::fchmod(fd, mode) == 0 && ::write(fd, text, size) == ssize_t(size);
    int err = ok ? 0 : (errno != 0 ? errno : ENOSPC);
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        std::fprintf(stderr, "upfw-pack: cannot write %s: %s\n", path.c_str(), std::strerror(err));
        ::unlink(path.c_str());
    }
    return ok;
}

}  // namespace

int pack_keygen(const std::string& secret_path) {
    if (sodium_init() < 0) {
        std::fprintf(stderr, "upfw-pack: the cryptography library does not start\n");
        return 1;
    }
    const std::string public_path = secret_path + ".pub";
    uint8_t public_key[crypto_sign_PUBLICKEYBYTES];
    uint8_t secret_key[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(public_key, secret_key);

    char secret_text[2 * crypto_sign_SECRETKEYBYTES + 1];
    hex_encode(secret_key, sizeof secret_key, secret_text);
    secret_text[sizeof secret_text - 1] = '\n';
    char public_text[2 * crypto_sign_PUBLICKEYBYTES + 1];
    hex_encode(public_key, sizeof public_key, public_text);
    public_text[sizeof public_text - 1] = '\n';

    bool ok = create_key_file(secret_path, secret_text, sizeof secret_text, 0600);
    if (ok && !create_key_file(public_path, public_text, sizeof public_text, 0644)) {
        ::unlink(secret_path.c_str());
        ok = false;
    }
    sodium_memzero(secret_key, sizeof secret_key);
    sodium_memzero(secret_text, sizeof secret_text);
    if (!ok) {
        return 1;
    }
    uint8_t id[kKeyIdSize];
    key_id_of(public_key, id);
    char id_text[2 * kKeyIdSize + 1];
    key_id_text(id, id_text);
    std::printf("secret key: %s (keep it private)\npublic key: %s\nkey id:     %s\n",
                secret_path.c_str(), public_path.c_str(), id_text);
    return 0;
}

int pack_load_secret_key(const std::string& path, SigningKey* key) {
    if (sodium_init() < 0) {
        std::fprintf(stderr, "upfw-pack: the cryptography library does not start\n");
        return 1;
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "upfw-pack: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    struct stat st;
    const char* fault = nullptr;
    if (::fstat(fd, &st) != 0) {
        fault = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        fault = "not a regular file";
    } else if ((st.st_mode & 077) != 0) {
        std::fprintf(stderr,
                     "upfw-pack: secret key %s is open to other users (mode %03o): make it "
                     "readable by its owner only (chmod 600)\n",
                     path.c_str(), unsigned(st.st_mode & 0777));
        ::close(fd);
        return 1;
    }
    uint8_t text[2 * crypto_sign_SECRETKEYBYTES + 2];
    ssize_t got = fault == nullptr ? ::read(fd, text, sizeof text) : -1;
    if (got < 0 && fault == nullptr) {
        fault = std::strerror(errno);
    }
    ::close(fd);
    if (fault != nullptr) {
        std::fprintf(stderr, "upfw-pack: cannot read %s: %s\n", path.c_str(), fault);
        return 1;
    }
    size_t size = size_t(got);
    if (size > 0 && text[size - 1] == '\n') {
        --size;
    }
    uint8_t derived_public[crypto_sign_PUBLICKEYBYTES];
    uint8_t derived_secret[crypto_sign_SECRETKEYBYTES];
    bool ok = hex_decode(text, size, key->secret, sizeof key->secret);
    if (ok) {
        // The key pair must hold together: a seed that does not give the stored public
        // key would sign images no camera takes.
        crypto_sign_seed_keypair(derived_public, derived_secret, key->secret);
        ok = std::memcmp(derived_secret, key->secret, sizeof derived_secret) == 0;
    }
    sodium_memzero(text, sizeof text);
    sodium_memzero(derived_secret, sizeof derived_secret);
    if (!ok) {
        sodium_memzero(key->secret, sizeof key->secret);
        std::fprintf(stderr, "upfw-pack: %s is not a secret key file of upfw-pack keygen\n",
                     path.c_str());
        return 1;
    }
    key_id_of(derived_public, key->id);
    return 0;
}
