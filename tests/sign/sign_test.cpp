// The signature trailer's decoder, the trusted keys of a camera, and the check of a
// signed image's signature.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "common/crc32.h"
#include "platform/sys.h"
#include "platform/unique_fd.h"
#include "sign/sign.h"
#include "sim/sim.h"
#include "support/image.h"
#include "support/keys.h"
#include "support/run.h"

namespace ts = testing_support;
namespace fs = std::filesystem;

namespace {

std::string good_trailer(uint64_t image_length) {
    SignatureTrailer t{};
    t.image_length = image_length;
    for (size_t i = 0; i < kKeyIdSize; ++i) {
        t.key_id[i] = uint8_t(0xA0 + i);
    }
    for (size_t i = 0; i < kSignatureSize; ++i) {
        t.signature[i] = uint8_t(i);
    }
    std::string bytes(kTrailerSize, '\0');
    trailer_encode(t, reinterpret_cast<uint8_t*>(bytes.data()));
    return bytes;
}

TrailerRead decode(const std::string& tail, uint64_t file_size, SignatureTrailer* out,
                   const char** why) {
    return trailer_decode(reinterpret_cast<const uint8_t*>(tail.data()), tail.size(), file_size,
                          out, why);
}

}  // namespace

TEST(Trailer, DecodesWhatItEncodesAndTellsAbsentFromDamaged) {
    constexpr uint64_t kLength = 10000;
    struct Case {
        const char* name;
        std::function<void(std::string&)> edit;
        uint64_t file_size;
        TrailerRead expected;
        const char* why;
    };
    const Case cases[] = {
        {"good", [](std::string&) {}, kLength + kTrailerSize, TrailerRead::kFound, ""},
        {"last magic byte changed", [](std::string& t) { t[95] ^= 1; }, kLength + kTrailerSize,
         TrailerRead::kAbsent, ""},
        {"first magic byte changed", [](std::string& t) { t[88] ^= 1; }, kLength + kTrailerSize,
         TrailerRead::kAbsent, ""},
        {"fewer bytes than a trailer", [](std::string& t) { t.erase(0, 1); }, kTrailerSize - 1,
         TrailerRead::kAbsent, ""},
        {"format version 1 (SHA-512 digests, no longer taken)", [](std::string& t) { t[80] = 1; },
         kLength + kTrailerSize, TrailerRead::kDamaged, "unknown trailer format version"},
        {"format version 3", [](std::string& t) { t[80] = 3; }, kLength + kTrailerSize,
         TrailerRead::kDamaged, "unknown trailer format version"},
        {"trailer size 97", [](std::string& t) { t[84] = 97; }, kLength + kTrailerSize,
         TrailerRead::kDamaged, "wrong trailer size"},
        {"image length one short", [](std::string&) {}, kLength + kTrailerSize + 1,
         TrailerRead::kDamaged, "the image length does not match the file"},
        {"image length beyond 4 GiB", [](std::string& t) { t[4] = 1; }, kLength + kTrailerSize,
         TrailerRead::kDamaged, "the image length does not match the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string tail = good_trailer(kLength);
        c.edit(tail);
        SignatureTrailer out{};
        const char* why = "";
        EXPECT_EQ(decode(tail, c.file_size, &out, &why), c.expected);
        EXPECT_STREQ(why, c.why);
        if (c.expected == TrailerRead::kFound) {
            EXPECT_EQ(out.image_length, kLength);
            EXPECT_EQ(out.version, kTrailerVersion);
            EXPECT_EQ(out.key_id[0], 0xA0);
            EXPECT_EQ(out.key_id[7], 0xA7);
            EXPECT_EQ(out.signature[63], 63);
        }
    }
}

class KeysTest : public testing::Test {
  protected:
    void SetUp() override {
        // Folders 0755 and files 0644, as the camera's root file system has them, whatever
        // the umask of the user who runs the tests.
        ::umask(022);
        root_ = ts::make_temp_dir();
        ::chmod(root_.c_str(), 0755);
        fs::create_directories(root_ + "/etc/update");
        sim::set_root(root_);
        work_ = ts::make_temp_dir();
    }
    std::string key_dir() const { return root_ + "/etc/update/keys"; }

    std::string root_;
    std::string work_;
};

TEST_F(KeysTest, LoadsEveryKeyFileAndRefusesAFolderWithAnythingElse) {
    ts::TestKey a = ts::make_test_key(work_, "a", 1);
    ts::TestKey b = ts::make_test_key(work_, "b", 2);
    const std::string no_newline = a.public_text.substr(0, 64);
    struct Case {
        const char* name;
        std::function<void(const std::string& dir)> setup;
        int code;
        std::vector<std::string> files;  // loaded, in order
        const char* message;             // on standard error
    };
    const Case cases[] = {
        {"no folder", [](const std::string&) {}, 0, {}, ""},
        {"empty folder", [](const std::string& d) { fs::create_directories(d); }, 0, {}, ""},
        {"two keys, sorted by name; hidden files are no keys",
         [&](const std::string& d) {
             fs::create_directories(d);
             ts::write_file(d + "/next.pub", b.public_text);
             ts::write_file(d + "/maker.pub", no_newline);
             ts::write_file(d + "/.maker.pub.swp", "junk");
         },
         0,
         {"maker.pub", "next.pub"},
         ""},
        {"a key file with a digit too many",
         [&](const std::string& d) {
             fs::create_directories(d);
             ts::write_file(d + "/maker.pub", a.public_text);
             ts::write_file(d + "/long.pub", no_newline + "0\n");
         },
         codes::kBadKeyFile,
         {},
         "Trusted key /etc/update/keys/long.pub: not a public key (64 hex digits)\n"},
        {"a key file that is not hex",
         [&](const std::string& d) {
             fs::create_directories(d);
             std::string not_hex = a.public_text;
             not_hex[0] = 'g';
             ts::write_file(d + "/maker.pub", not_hex);
         },
         codes::kBadKeyFile,
         {},
         "Trusted key /etc/update/keys/maker.pub: not a public key (64 hex digits)\n"},
        {"an empty key file",
         [&](const std::string& d) {
             fs::create_directories(d);
             ts::write_file(d + "/maker.pub", "");
         },
         codes::kBadKeyFile,
         {},
         "Trusted key /etc/update/keys/maker.pub: not a public key (64 hex digits)\n"},
        {"a folder among the keys",
         [&](const std::string& d) { fs::create_directories(d + "/old"); },
         codes::kBadKeyFile,
         {},
         "Trusted key /etc/update/keys/old: not a regular file\n"},
        // A FIFO's open would wait for a writer for ever, the flash lock held.
        {"a FIFO among the keys",
         [&](const std::string& d) {
             fs::create_directories(d);
             ts::write_file(d + "/maker.pub", a.public_text);
             ASSERT_EQ(::mkfifo((d + "/next.pub").c_str(), 0644), 0);
         },
         codes::kBadKeyFile,
         {},
         "Trusted key /etc/update/keys/next.pub: not a regular file\n"},
        // A key file is the key alone: a comment after it makes it no key file.
        {"a key file with a comment line after the key",
         [&](const std::string& d) {
             fs::create_directories(d);
             ts::write_file(d + "/maker.pub", a.public_text + "# maker 2026\n");
         },
         codes::kBadKeyFile,
         {},
         "Trusted key /etc/update/keys/maker.pub: not a public key (64 hex digits)\n"},
        {"eight key files, as many as a camera takes",
         [&](const std::string& d) {
             fs::create_directories(d);
             for (int i = 0; i < 8; ++i) {
                 ts::write_file(d + "/k" + std::to_string(i), a.public_text);
             }
         },
         0,
         {"k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7"},
         ""},
        {"a key file name of 63 characters, the longest taken",
         [&](const std::string& d) {
             fs::create_directories(d);
             ts::write_file(d + "/" + std::string(63, 'n'), a.public_text);
         },
         0,
         {std::string(63, 'n')},
         ""},
        {"a key file name of 64 characters",
         [&](const std::string& d) {
             fs::create_directories(d);
             ts::write_file(d + "/" + std::string(64, 'n'), a.public_text);
         },
         codes::kBadKeyFile,
         {},
         "name too long\n"},
        {"nine key files",
         [&](const std::string& d) {
             fs::create_directories(d);
             for (int i = 0; i < 9; ++i) {
                 ts::write_file(d + "/k" + std::to_string(i), a.public_text);
             }
         },
         codes::kBadKeyFile,
         {},
         "more key files than the 8 a camera takes\n"},
        {"the key folder is a file",
         [&](const std::string& d) { ts::write_file(d, a.public_text); },
         codes::kBadKeyFile,
         {},
         "Trusted keys /etc/update/keys: Not a directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(key_dir());
        c.setup(key_dir());
        KeyRing ring;
        char text[256] = {};
        testing::internal::CaptureStderr();
        const ts::HangGuard guard(10);
        int code = keys_load(&ring, text, sizeof text);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, c.code);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        if (c.code == 0) {
            EXPECT_EQ(err, "");
            ASSERT_EQ(ring.count, int(c.files.size()));
            for (size_t i = 0; i < c.files.size(); ++i) {
                EXPECT_EQ(ring.keys[i].file, c.files[i]);
            }
        } else {
            EXPECT_NE(std::string(text).find("/etc/update/keys"), std::string::npos) << text;
        }
    }
}

// Only root decides which keys the camera trusts: a key file, and every folder from the
// keys' own up to / (the camera root in the simulator), must be root's and writable by
// no group or other user, and a link is followed nowhere. Anything else is refused,
// naming the file or folder and why.
TEST_F(KeysTest, TakesOnlyKeysThatRootAloneControls) {
    ts::TestKey a = ts::make_test_key(work_, "a", 1);
    const std::string etc = root_ + "/etc";
    struct Case {
        const char* name;
        std::function<void(const std::string& dir)> setup;
        std::string message;  // on standard error; empty: the key is taken
        std::string text;     // the result text
    };
    const std::string file_text = "Trusted key /etc/update/keys/maker.pub is not usable\n";
    const auto folder_text = [](const std::string& folder) {
        return "Trusted key folder " + folder + " is not usable\n";
    };
    const auto conf = [&](const std::string& text) {
        ts::write_file(root_ + "/sim/camera.conf", text);
    };
    const Case cases[] = {
        {"a key of root's, folders of root's", [](const std::string&) {}, "", ""},
        {"a key file its group may write",
         [](const std::string& d) { fs::permissions(d + "/maker.pub", fs::perms(0664)); },
         "Trusted key /etc/update/keys/maker.pub: writable by group or others\n", file_text},
        {"a key file anyone may write",
         [](const std::string& d) { fs::permissions(d + "/maker.pub", fs::perms(0646)); },
         "Trusted key /etc/update/keys/maker.pub: writable by group or others\n", file_text},
        {"a key file of another user",
         [&](const std::string&) { conf("owner=/etc/update/keys/maker.pub:1000\n"); },
         "Trusted key /etc/update/keys/maker.pub: owned by user 1000, not root\n", file_text},
        {"a link to a key file of root's",
         [&](const std::string& d) {
             fs::rename(d + "/maker.pub", etc + "/maker.pub");
             fs::create_symlink("/etc/maker.pub", d + "/maker.pub");
         },
         "Trusted key /etc/update/keys/maker.pub: a symbolic link, not a regular file\n",
         file_text},
        {"a keys folder anyone may write",
         [](const std::string& d) { fs::permissions(d, fs::perms(0777)); },
         "Trusted key folder /etc/update/keys: writable by group or others\n",
         folder_text("/etc/update/keys")},
        {"a keys folder of another user",
         [&](const std::string&) { conf("owner=/etc/update/keys:1000\n"); },
         "Trusted key folder /etc/update/keys: owned by user 1000, not root\n",
         folder_text("/etc/update/keys")},
        {"a keys folder that is a link",
         [&](const std::string& d) {
             fs::rename(d, etc + "/keys");
             fs::create_symlink("/etc/keys", d);
         },
         "Trusted key folder /etc/update/keys: a symbolic link, not a folder\n",
         folder_text("/etc/update/keys")},
        {"/etc/update its group may write",
         [&](const std::string&) { fs::permissions(etc + "/update", fs::perms(0775)); },
         "Trusted key folder /etc/update: writable by group or others\n",
         folder_text("/etc/update")},
        {"/etc of another user", [&](const std::string&) { conf("owner=/etc:1000\n"); },
         "Trusted key folder /etc: owned by user 1000, not root\n", folder_text("/etc")},
        {"/ anyone may write", [&](const std::string&) { fs::permissions(root_, fs::perms(0757)); },
         "Trusted key folder /: writable by group or others\n", folder_text("/")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(etc);
        fs::remove(root_ + "/sim/camera.conf");
        fs::create_directories(root_ + "/sim");
        fs::permissions(root_, fs::perms(0755));
        ts::install_key(a, "maker.pub");
        c.setup(key_dir());
        KeyRing ring;
        char text[256] = {};
        testing::internal::CaptureStderr();
        const int code = keys_load(&ring, text, sizeof text);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_STREQ(text, c.text.c_str());
        EXPECT_EQ(code, c.message.empty() ? 0 : codes::kBadKeyFile);
        EXPECT_EQ(ring.count, c.message.empty() ? 1 : 0);
    }
    fs::permissions(root_, fs::perms(0755));
}

TEST_F(KeysTest, FindsAKeyByTheIdTheTrailerNames) {
    ts::TestKey a = ts::make_test_key(work_, "a", 1);
    ts::TestKey b = ts::make_test_key(work_, "b", 2);
    ts::install_key(a, "a.pub");
    ts::install_key(b, "b.pub");
    KeyRing ring;
    char text[256];
    ASSERT_EQ(keys_load(&ring, text, sizeof text), 0);
    uint8_t id[kKeyIdSize];
    ASSERT_TRUE(hex_decode(reinterpret_cast<const uint8_t*>(b.id.data()), 16, id, sizeof id));
    const TrustedKey* found = keys_find(ring, id);
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->file, "b.pub");
    // The whole id names the key: an id that differs in any one byte names no key.
    for (size_t i = 0; i < kKeyIdSize; ++i) {
        id[i] ^= 1;
        EXPECT_EQ(keys_find(ring, id), nullptr) << "byte " << i;
        id[i] ^= 1;
    }
}

using VerifyTest = KeysTest;

TEST_F(VerifyTest, VerifiedDigestsAreThoseOfTheComponentsBytes) {
    ts::TestKey key = ts::make_test_key(work_, "maker", 1);
    ts::install_key(key, "maker.pub");
    const std::string ker = ts::pattern_bytes(5000, 2);
    const std::string fs_bytes = ts::pattern_bytes(2048, 3);
    std::string image = ts::build_image(work_,
                                        {{kCompKer, ker, 0x2b070051, make_date(2024, 1, 15)},
                                         {kCompFs, fs_bytes, 0x2b070051, make_date(2024, 1, 15)}},
                                        0, key.secret_file);
    ts::write_file(root_ + "/image.bin", image);

    KeyRing ring;
    char text[256] = {};
    ASSERT_EQ(keys_load(&ring, text, sizeof text), 0);
    UniqueFd fd(sys::open("/image.bin", O_RDONLY));
    UpgradeImageHeader header;
    memcpy(header.raw, image.data(), sizeof header.raw);
    ComponentDigests digests{};
    testing::internal::CaptureStdout();
    int code = sign_verify_image(fd.get(), image.size(), header, "/image.bin", ring, &digests, text,
                                 sizeof text);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(code, 0) << text;
    EXPECT_EQ(
        out, "Signature of /image.bin verified: key " + key.id + " (/etc/update/keys/maker.pub)\n");

    // ker is padded to 6144 bytes, fs is one page: the digests cover the padded data, and
    // so do the CRC-32s computed in the same read.
    std::string padded_ker = ker + std::string(6144 - ker.size(), '\xFF');
    for (auto [index, bytes] : {std::pair{int(kCompKer), padded_ker}, {int(kCompFs), fs_bytes}}) {
        uint8_t expected[kDigestSize];
        crypto_hash_sha256(expected, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        EXPECT_EQ(memcmp(digests.digest[index], expected, kDigestSize), 0) << index;
        EXPECT_EQ(digests.crc32[index], crc32_bytewise(0, bytes.data(), bytes.size())) << index;
    }
}

// With several keys installed, as during a key rotation, the signature is checked all the
// same, against the key the trailer names: an image of either key verifies, and a changed
// signature or component byte of either is refused.
TEST_F(VerifyTest, EachOfSeveralKeysChecksTheSignature) {
    const ts::TestKey keys[] = {ts::make_test_key(work_, "old", 1),
                                ts::make_test_key(work_, "new", 2)};
    ts::install_key(keys[0], "maker-2026.pub");
    ts::install_key(keys[1], "maker-2027.pub");
    KeyRing ring;
    char text[256] = {};
    ASSERT_EQ(keys_load(&ring, text, sizeof text), 0);
    ASSERT_EQ(ring.count, 2);
    for (const ts::TestKey& key : keys) {
        const std::string image = ts::build_image(
            work_, {{kCompKer, ts::pattern_bytes(5000, 2), 0x2b070051, make_date(2024, 1, 15)}}, 0,
            key.secret_file);
        const size_t signature = image.size() - kTrailerSize + 16;
        const size_t ker = 2048 + 100;
        for (const size_t changed : {size_t(0), signature, signature + 63, ker}) {
            SCOPED_TRACE(key.id + ", byte " + std::to_string(changed));
            std::string bytes = image;
            if (changed != 0) {
                bytes[changed] ^= 0x01;
            }
            ts::write_file(root_ + "/image.bin", bytes);
            UniqueFd fd(sys::open("/image.bin", O_RDONLY));
            UpgradeImageHeader header;
            memcpy(header.raw, bytes.data(), sizeof header.raw);
            ComponentDigests digests{};
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            const int code = sign_verify_image(fd.get(), bytes.size(), header, "/image.bin", ring,
                                               &digests, text, sizeof text);
            const std::string out = testing::internal::GetCapturedStdout();
            testing::internal::GetCapturedStderr();
            EXPECT_EQ(code, changed == 0 ? 0 : codes::kBadSignature) << text;
            EXPECT_EQ(out.find(key.id) != std::string::npos, changed == 0) << out;
        }
    }
}

// A present component must lie between the header and the trailer: one that starts inside
// the header or runs into the trailer is refused before anything is digested.
TEST_F(VerifyTest, AComponentOutsideTheSignedBytesIsRefused) {
    ts::TestKey key = ts::make_test_key(work_, "maker", 1);
    ts::install_key(key, "maker.pub");
    KeyRing ring;
    char text[256] = {};
    ASSERT_EQ(keys_load(&ring, text, sizeof text), 0);
    const std::string image =
        ts::build_image(work_,
                        {{kCompKer, ts::pattern_bytes(2048, 2), 0x2b070051, make_date(2024, 1, 15)},
                         {kCompFs, ts::pattern_bytes(2048, 3), 0x2b070051, make_date(2024, 1, 15)}},
                        0, key.secret_file);
    const uint32_t length = uint32_t(image.size() - kTrailerSize);
    const struct {
        const char* name;
        uint32_t offset, size;
    } cases[] = {
        {"fs starting inside the header", 1024, 2048},
        {"fs running into the trailer", length - 1024, 2048},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = image;
        ts::set_le32_at(bytes, ts::entry_at(kCompFs, ts::kEntryOffset), c.offset);
        ts::set_le32_at(bytes, ts::entry_at(kCompFs, ts::kEntrySize), c.size);
        ts::write_file(root_ + "/image.bin", bytes);
        UniqueFd fd(sys::open("/image.bin", O_RDONLY));
        UpgradeImageHeader header;
        memcpy(header.raw, bytes.data(), sizeof header.raw);
        ComponentDigests digests{};
        testing::internal::CaptureStderr();
        const int code = sign_verify_image(fd.get(), bytes.size(), header, "/image.bin", ring,
                                           &digests, text, sizeof text);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Component 3 lies outside the signed image\n");
        EXPECT_EQ(code, codes::kBadSignature);
        EXPECT_STREQ(text, "Signature of /image.bin does not verify\n");
    }
}
