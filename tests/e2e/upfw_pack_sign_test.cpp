// upfw-pack's signing: key pairs from keygen, the signature trailer of --sign, and the
// secret key files it refuses.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "sign/sign.h"
#include "support/keys.h"
#include "support/run.h"
#include "tools/pack.h"

namespace ts = testing_support;

namespace {

ts::RunResult pack(std::vector<std::string> args) {
    return ts::run_main(upfw_pack_main, "upfw-pack", std::move(args));
}

mode_t mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

std::string hex(const std::string& bytes) {
    std::string out(2 * bytes.size(), '\0');
    hex_encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out.data());
    return out;
}

std::string sha256(const std::string& bytes) {
    uint8_t d[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(d, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return std::string(reinterpret_cast<const char*>(d), sizeof d);
}

// The README's worked example: "hello" as ker, 2048 bytes 'F' as fs, both 43.7.0.81 of
// 2024/1/15, signed with the key of seed 32 x 0x01.
std::vector<std::string> example_args(const std::string& dir) {
    ts::write_file(dir + "/ker", "hello");
    ts::write_file(dir + "/fs", std::string(2048, 'F'));
    return {"--ker", dir + "/ker", "--ker-version", "43.7.0.81", "--ker-date", "2024/1/15",
            "--fs",  dir + "/fs",  "--fs-version",  "43.7.0.81", "--fs-date",  "2024/1/15"};
}

}  // namespace

TEST(UpfwPackSign, KeygenWritesAPrivateSecretKeyAndItsPublicKeyAndNeverPrintsTheSecret) {
    std::string dir = ts::make_temp_dir();
    mode_t old_mask = ::umask(0);  // the modes must not depend on the caller's umask
    ts::RunResult r = pack({"keygen", dir + "/maker"});
    ::umask(old_mask);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(mode_of(dir + "/maker"), 0600u);
    EXPECT_EQ(mode_of(dir + "/maker.pub"), 0644u);

    std::string secret = ts::read_file(dir + "/maker");
    std::string pub = ts::read_file(dir + "/maker.pub");
    ASSERT_EQ(secret.size(), 129u);
    ASSERT_EQ(pub.size(), 65u);
    // The secret key's second half is the public key; the seed (first half) is printed
    // nowhere, in no case.
    EXPECT_EQ(secret.substr(64), pub);
    for (const std::string& part : {secret.substr(0, 64), secret.substr(0, 16)}) {
        EXPECT_EQ(r.out.find(part), std::string::npos);
    }
    uint8_t pk[kPublicKeySize];
    ASSERT_TRUE(key_parse_public(reinterpret_cast<const uint8_t*>(pub.data()), pub.size(), pk));
    uint8_t id[kKeyIdSize];
    key_id_of(pk, id);
    char id_text[17];
    key_id_text(id, id_text);
    EXPECT_EQ(r.out, "secret key: " + dir + "/maker (keep it private)\npublic key: " + dir +
                         "/maker.pub\nkey id:     " + id_text + "\n");

    // Keys are never overwritten: a second keygen to the same name changes nothing.
    ts::RunResult again = pack({"keygen", dir + "/maker"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "upfw-pack: cannot create " + dir + "/maker: File exists\n");
    EXPECT_EQ(ts::read_file(dir + "/maker"), secret);
    EXPECT_EQ(ts::read_file(dir + "/maker.pub"), pub);
    // Nor is a public key file left without its secret key, or the other way round.
    ts::write_file(dir + "/other.pub", "taken");
    EXPECT_EQ(pack({"keygen", dir + "/other"}).status, 1);
    EXPECT_FALSE(ts::file_exists(dir + "/other"));
    EXPECT_EQ(ts::read_file(dir + "/other.pub"), "taken");

    EXPECT_EQ(pack({"keygen"}).status, 2);
    EXPECT_EQ(pack({"keygen", dir + "/a", dir + "/b"}).status, 2);
}

TEST(UpfwPackSign, SignedImageIsTheUnsignedImageFollowedByATrailerThatVerifies) {
    std::string dir = ts::make_temp_dir();
    ts::TestKey key = ts::make_test_key(dir, "maker", 1);
    std::vector<std::string> args = example_args(dir);
    std::vector<std::string> plain = args;
    plain.insert(plain.end(), {"-o", dir + "/plain.bin"});
    std::vector<std::string> signed_args = args;
    signed_args.insert(signed_args.end(), {"--sign", key.secret_file, "-o", dir + "/signed.bin"});
    ASSERT_EQ(pack(plain).status, 0);
    ts::RunResult r = pack(signed_args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");

    std::string image = ts::read_file(dir + "/plain.bin");
    std::string signed_image = ts::read_file(dir + "/signed.bin");
    ASSERT_EQ(signed_image.size(), image.size() + 96);
    EXPECT_EQ(signed_image.substr(0, image.size()), image);

    // The manifest, built here from the documented layout: magic, version 2, the header,
    // the SHA-256 of ker (2048 bytes at 2048) and of fs (2048 bytes at 4096).
    std::string manifest = "upfwsign";
    manifest += std::string("\x02\x00\x00\x00", 4);
    manifest += image.substr(0, 2048);
    EXPECT_EQ(hex(sha256(image.substr(2048, 2048))),
              "1720785f9592c12679a8ade7dc1f5329a1eeba72670510e46b81f473dec33455");
    EXPECT_EQ(hex(sha256(image.substr(4096, 2048))),
              "972408fcb618870b9edf82dcd79046b3c6b06c9d9f185c60cf4653e8568af97a");
    manifest += sha256(image.substr(2048, 2048));
    manifest += sha256(image.substr(4096, 2048));
    std::string trailer = signed_image.substr(image.size());
    uint8_t pk[kPublicKeySize];
    ASSERT_TRUE(key_parse_public(reinterpret_cast<const uint8_t*>(key.public_text.data()),
                                 key.public_text.size(), pk));
    EXPECT_EQ(crypto_sign_verify_detached(reinterpret_cast<const uint8_t*>(trailer.data() + 16),
                                          reinterpret_cast<const uint8_t*>(manifest.data()),
                                          manifest.size(), pk),
              0);

    // The trailer byte for byte (Ed25519 signatures are deterministic): image length
    // 0x1800, key id, signature, version 2, size 96, magic.
    EXPECT_EQ(key.id, "3784728ae7309eab");
    EXPECT_EQ(hex(trailer.substr(0, 16)), "0018000000000000" + key.id);
    EXPECT_EQ(hex(trailer.substr(16, 64)),
              "f36a7aa1025e693682a9efca9e02cf5a21cb6cbaa1199e428aa6757a75ddaa58"
              "b3ff72a653e988536d2e98f12ace31d0ee7a9f3631776583b1e1b67f166e1707");
    EXPECT_EQ(hex(trailer.substr(80)), "0200000060000000" + hex("upfwsign"));
}

TEST(UpfwPackSign, RefusesASecretKeyOthersCanReachOrThatIsNoSecretKey) {
    std::string dir = ts::make_temp_dir();
    ts::TestKey key = ts::make_test_key(dir, "maker", 1);
    const std::string secret = ts::read_file(key.secret_file);
    struct Case {
        const char* name;
        std::string text;
        mode_t mode;
        std::string message;
    };
    const std::string file = dir + "/key";
    const std::string open_to_others = "upfw-pack: secret key " + file +
                                       " is open to other users (mode %s): make it readable by "
                                       "its owner only (chmod 600)\n";
    auto with_mode = [&](const char* mode) {
        std::string m = open_to_others;
        return m.replace(m.find("%s"), 2, mode);
    };
    const Case cases[] = {
        {"readable by the group", secret, 0640, with_mode("640")},
        {"readable by all", secret, 0604, with_mode("604")},
        {"writable by the group", secret, 0620, with_mode("620")},
        {"a public key file", key.public_text, 0600,
         "upfw-pack: " + file + " is not a secret key file of upfw-pack keygen\n"},
        {"a seed that does not give its public key",
         std::string(1, secret[0] == '0' ? '1' : '0') + secret.substr(1), 0600,
         "upfw-pack: " + file + " is not a secret key file of upfw-pack keygen\n"},
    };
    std::vector<std::string> args = example_args(dir);
    args.insert(args.end(), {"--sign", file, "-o", dir + "/out.bin"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ts::write_file(file, c.text);
        ::chmod(file.c_str(), c.mode);
        ts::RunResult r = pack(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.message);
        EXPECT_FALSE(ts::file_exists(dir + "/out.bin"));
        EXPECT_FALSE(ts::file_exists(dir + "/out.bin.partial"));
    }
    ::unlink(file.c_str());
    ts::RunResult missing = pack(args);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "upfw-pack: cannot read " + file + ": No such file or directory\n");
}
