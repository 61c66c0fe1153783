/*
 * Converts a signature trailer between its bytes and its struct, and lays out the message that the
 * signature covers. Decoding looks for the magic first, to tell an unsigned image from a signed
 * one, and hands out a trailer only after the other checks pass. Trailer and manifest carry the
 * same magic and version constants.
 */
#include "sign/trailer.h"

#include <cstring>

#include "common/byte_cursor.h"

namespace {

void put_le64(uint8_t* p, uint64_t v) {
    put_le32(p, uint32_t(v));
    put_le32(p + 4, uint32_t(v >> 32));
}

TrailerRead damaged(const char** why, const char* text) {
    if (why != nullptr) {
        *why = text;
    }
    return TrailerRead::kDamaged;
}

}  // namespace

TrailerRead trailer_decode(const uint8_t* tail, size_t tail_size, uint64_t file_size,
                           SignatureTrailer* out, const char** why) {
    // The size tests come first: with a shorter tail, the pointers computed here and below would
    // lie before its start.
    if (tail_size < kTrailerSize || file_size < kTrailerSize ||
        memcmp(tail + tail_size - sizeof kTrailerMagic, kTrailerMagic, sizeof kTrailerMagic) != 0) {
        return TrailerRead::kAbsent;
    }
    ByteCursor cur(tail + tail_size - kTrailerSize, kTrailerSize);
    SignatureTrailer t{};
    uint32_t size = 0;
    cur.u64(&t.image_length);
    cur.bytes(t.key_id, sizeof t.key_id);
    cur.bytes(t.signature, sizeof t.signature);
    cur.u32(&t.version);
    if (!cur.u32(&size)) {
        return damaged(why, "the trailer is cut short");
    }
    if (t.version != kTrailerVersion) {
        return damaged(why, "unknown trailer format version");
    }
    if (size != kTrailerSize) {
        return damaged(why, "wrong trailer size");
    }
    // The subtraction cannot wrap, since file_size was checked above. A file of 10096 bytes must
    // carry 10000 here, so bytes added or lost ahead of the trailer are noticed.
    if (t.image_length != file_size - kTrailerSize) {
        return damaged(why, "the image length does not match the file");
    }
    *out = t;
    return TrailerRead::kFound;
}

void trailer_encode(const SignatureTrailer& trailer, uint8_t out[kTrailerSize]) {
    put_le64(out, trailer.image_length);
    memcpy(out + 8, trailer.key_id, kKeyIdSize);
    memcpy(out + 16, trailer.signature, kSignatureSize);
    put_le32(out + 80, kTrailerVersion);
    put_le32(out + 84, kTrailerSize);
    memcpy(out + 88, kTrailerMagic, sizeof kTrailerMagic);
}

size_t manifest_build(const UpgradeImageHeader& header, const ComponentDigests& digests,
                      uint8_t* out) {
    size_t at = 0;
    memcpy(out, kTrailerMagic, sizeof kTrailerMagic);
    at += sizeof kTrailerMagic;
    put_le32(out + at, kTrailerVersion);
    at += 4;
    memcpy(out + at, header.raw, kImageHeaderSize);
    at += kImageHeaderSize;
    for (int i = 0; i < kComponentCount; ++i) {
        // An absent component adds nothing, not even a zero digest, so two present ones give 12 +
        // 2048 + 128 = 2188 bytes. A signer must skip the same ones or the signature will not
        // match.
        if (image_entry(header, i).present()) {
            memcpy(out + at, digests.digest[i], kDigestSize);
            at += kDigestSize;
        }
    }
    return at;
}
