// The trusted keys: one Ed25519 public key per file in a read-only folder of the root
// file system, so that a key is rotated by shipping the new file beside the old one.
#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/regular_file.h"
#include "platform/sys.h"
#include "platform/unique_fd.h"
#include "sign/sign.h"

namespace {

// A key file is 64 hex digits and a newline; anything much longer is no key file.
constexpr size_t kKeyFileMax = 2 * kPublicKeySize + 1;

int refuse(const char* name, const char* why, char* result_text, size_t cap) {
    fprintf(stderr, "Trusted key %s/%s: %s\n", kTrustedKeyDir, name, why);
    snprintf(result_text, cap, "Trusted key %s/%s is not usable\n", kTrustedKeyDir, name);
    return codes::kBadKeyFile;
}

int refuse_folder(const char* folder, const char* why, char* result_text, size_t cap) {
    fprintf(stderr, "Trusted key folder %s: %s\n", folder, why);
    snprintf(result_text, cap, "Trusted key folder %s is not usable\n", folder);
    return codes::kBadKeyFile;
}

int refuse_listing(char* result_text, size_t cap) {
    fprintf(stderr, "Trusted keys %s: %s\n", kTrustedKeyDir, strerror(errno));
    snprintf(result_text, cap, "Trusted keys %s cannot be read\n", kTrustedKeyDir);
    return codes::kBadKeyFile;
}

// Why a file or folder that decides which keys are trusted is not root's alone: owned by
// another user, or writable by group or others. nullptr when root alone controls it.
const char* not_roots_alone(const struct stat& st, char* why, size_t cap) {
    if (st.st_uid != 0) {
        snprintf(why, cap, "owned by user %u, not root", unsigned(st.st_uid));
        return why;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return "writable by group or others";
    }
    return nullptr;
}

// Every folder from the keys' own up to /: each must be a real folder (not a link) that
// root alone controls, so that no other user can put a key beside the maker's, swap the
// folder or a file in it. 0 with *absent true when there is no keys folder (no keys);
// 0 when all pass; otherwise codes::kBadKeyFile after a report naming the folder.
int check_key_folders(bool* absent, char* result_text, size_t cap) {
    char folder[sizeof kTrustedKeyDir];
    memcpy(folder, kTrustedKeyDir, sizeof folder);
    *absent = false;
    for (bool keys_own = true;; keys_own = false) {
        struct stat st;
        if (sys::lstat(folder, &st) != 0) {
            if (keys_own && errno == ENOENT) {
                *absent = true;
                return 0;
            }
            return keys_own ? refuse_listing(result_text, cap)
                            : refuse_folder(folder, strerror(errno), result_text, cap);
        }
        char why[48];
        const char* fault = nullptr;
        if (S_ISLNK(st.st_mode)) {
            fault = "a symbolic link, not a folder";
        } else if (!S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            return keys_own ? refuse_listing(result_text, cap)
                            : refuse_folder(folder, strerror(errno), result_text, cap);
        } else {
            fault = not_roots_alone(st, why, sizeof why);
        }
        if (fault != nullptr) {
            return refuse_folder(folder, fault, result_text, cap);
        }
        char* slash = strrchr(folder, '/');
        if (slash == folder) {
            if (folder[1] == '\0') {
                return 0;  // "/" passed
            }
            folder[1] = '\0';
        } else {
            *slash = '\0';
        }
    }
}

// Reads one key file into key. 0, or codes::kBadKeyFile after a report.
int load_key(const char* name, TrustedKey* key, char* result_text, size_t cap) {
    char path[sizeof kTrustedKeyDir + kKeyFileNameSize + 1];
    // Names are shorter than kKeyFileNameSize (keys_load refuses longer ones).
    snprintf(path, sizeof path, "%s/%.*s", kTrustedKeyDir, int(kKeyFileNameSize - 1), name);
    // Never through a link: a link's target may lie where others write.
    struct stat st {};
    UniqueFd fd(open_regular_file(path, O_NOFOLLOW, &st));
    if (fd.get() == kNotRegularFile) {
        return refuse(name, "not a regular file", result_text, cap);
    }
    if (!fd.ok()) {
        return refuse(name,
                      errno == ELOOP ? "a symbolic link, not a regular file" : strerror(errno),
                      result_text, cap);
    }
    char why[48];
    if (const char* fault = not_roots_alone(st, why, sizeof why)) {
        return refuse(name, fault, result_text, cap);
    }
    uint8_t text[kKeyFileMax + 1];
    ssize_t got = sys::read(fd.get(), text, sizeof text);
    if (got < 0) {
        return refuse(name, strerror(errno), result_text, cap);
    }
    if (!key_parse_public(text, size_t(got), key->public_key)) {
        return refuse(name, "not a public key (64 hex digits)", result_text, cap);
    }
    key_id_of(key->public_key, key->id);
    memcpy(key->file, name, strlen(name) + 1);
    return 0;
}

}  // namespace

int keys_load(KeyRing* ring, char* result_text, size_t cap) {
    ring->count = 0;
    bool absent = false;
    const int folders = check_key_folders(&absent, result_text, cap);
    if (folders != 0 || absent) {
        return folders;
    }
    DIR* dir = sys::opendir(kTrustedKeyDir);
    if (dir == nullptr) {
        if (errno == ENOENT) {
            return 0;
        }
        return refuse_listing(result_text, cap);
    }
    // The names first, sorted, so that which key file a report names does not depend on
    // the order the file system lists them in.
    char names[kMaxTrustedKeys][kKeyFileNameSize];
    int count = 0;
    int result = 0;
    errno = 0;
    for (struct dirent* entry = sys::readdir(dir); entry != nullptr && result == 0;
         entry = sys::readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.') {
            continue;  // ".", ".." and hidden files
        }
        if (strlen(name) >= kKeyFileNameSize) {
            result = refuse(name, "name too long", result_text, cap);
        } else if (count == kMaxTrustedKeys) {
            result = refuse(name, "more key files than the 8 a camera takes", result_text, cap);
        } else {
            int at = count++;
            while (at > 0 && strcmp(names[at - 1], name) > 0) {
                memcpy(names[at], names[at - 1], kKeyFileNameSize);
                --at;
            }
            memcpy(names[at], name, strlen(name) + 1);
        }
        errno = 0;
    }
    if (result == 0 && errno != 0) {
        result = refuse_listing(result_text, cap);
    }
    sys::closedir(dir);
    for (int i = 0; i < count && result == 0; ++i) {
        result = load_key(names[i], &ring->keys[i], result_text, cap);
    }
    if (result != 0) {
        return result;
    }
    ring->count = count;
    return 0;
}

const TrustedKey* keys_find(const KeyRing& ring, const uint8_t id[kKeyIdSize]) {
    for (int i = 0; i < ring.count; ++i) {
        if (memcmp(ring.keys[i].id, id, kKeyIdSize) == 0) {
            return &ring.keys[i];
        }
    }
    return nullptr;
}
