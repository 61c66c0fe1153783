// The text forms of keys: hex digits, and the key id that names a key.
#include <sodium.h>

#include <cstring>

#include "sign/sign.h"

namespace {

// Gives 0 to 15, or -1 for a byte that is no hex digit, which hex_decode detects by its sign.
int hex_value(uint8_t c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

bool hex_decode(const uint8_t* text, size_t digits, uint8_t* out, size_t count) {
    // Checked before any digit is read, so the loop never indexes past the end of text.
    if (digits != 2 * count) {
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        int high = hex_value(text[2 * i]);
        int low = hex_value(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            // Bytes decoded before the bad digit stay in out, so out counts only when the result
            // is true.
            return false;
        }
        // The digits "a7" give 10 << 4 | 7 = 167, which is 0xa7.
        out[i] = uint8_t(high << 4 | low);
    }
    return true;
}

bool key_parse_public(const uint8_t* text, size_t size, uint8_t out[kPublicKeySize]) {
    // The size test keeps an empty text from being indexed at -1. Only one newline is dropped: 65
    // bytes become 64 digits, but 66 bytes ending in two newlines become 65 and are refused.
    if (size > 0 && text[size - 1] == '\n') {
        --size;
    }
    return hex_decode(text, size, out, kPublicKeySize);
}

void key_id_of(const uint8_t public_key[kPublicKeySize], uint8_t id[kKeyIdSize]) {
    uint8_t digest[crypto_hash_sha512_BYTES];
    crypto_hash_sha512(digest, public_key, kPublicKeySize);
    memcpy(id, digest, kKeyIdSize);
}

void hex_encode(const uint8_t* bytes, size_t count, char* out) {
    static const char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < count; ++i) {
        out[2 * i] = kHex[bytes[i] >> 4];
        out[2 * i + 1] = kHex[bytes[i] & 0xF];
    }
}

void key_id_text(const uint8_t id[kKeyIdSize], char out[2 * kKeyIdSize + 1]) {
    hex_encode(id, kKeyIdSize, out);
    out[2 * kKeyIdSize] = '\0';
}
