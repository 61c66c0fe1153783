// Signed images end to end: update-sim on cameras with trusted keys installed, given
// images tampered with in every part, signed with other keys, or not signed at all; and a
// camera without keys, which takes a signed image exactly as an unsigned one.
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sim/camera/camera.h"
#include "support/image.h"
#include "support/keys.h"
#include "support/run.h"

namespace ts = testing_support;
namespace fs = std::filesystem;

namespace {

constexpr const char* kImagePath = "dev/shm/updateFM.bin";
constexpr const char* kLog = "mnt/nand/upfw.log";
constexpr size_t kHeader = 2048;

// Every file of the camera except the simulator's journal and counters.
std::map<std::string, std::string> snapshot(const std::string& root) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        std::string rel = fs::relative(e.path(), root).string();
        if (e.is_regular_file() && rel != "sim/events" && rel != "sim/stats" &&
            rel != "sim/clock") {
            files[rel] = ts::read_file(e.path().string());
        }
    }
    return files;
}

std::string log_bytes(int code, const std::string& message) {
    std::string field1 = std::to_string(code) + "\n";
    field1.resize(256, '\0');
    std::string field2 = message;
    field2.resize(256, '\0');
    return field1 + field2;
}

// The image signed in the trailer's first format, which no camera takes any more: the
// manifest of format version 1 with the SHA-512 of each present component, signed with
// the key of the seed, in a trailer of version 1.
std::string first_format(const std::string& image, uint8_t seed) {
    uint8_t seed_bytes[crypto_sign_SEEDBYTES], pk[crypto_sign_PUBLICKEYBYTES];
    uint8_t sk[crypto_sign_SECRETKEYBYTES];
    memset(seed_bytes, seed, sizeof seed_bytes);
    crypto_sign_seed_keypair(pk, sk, seed_bytes);
    auto le = [](uint64_t v, int bytes) {
        std::string s;
        for (int i = 0; i < bytes; ++i) {
            s += char(v >> (8 * i));
        }
        return s;
    };
    std::string manifest = "upfwsign" + le(1, 4) + image.substr(0, kHeader);
    for (int c = 0; c < kComponentCount; ++c) {
        const uint32_t offset = ts::le32_at(image, ts::entry_at(c, ts::kEntryOffset));
        const uint32_t size = ts::le32_at(image, ts::entry_at(c, ts::kEntrySize));
        if (offset != 0 && size != 0) {
            uint8_t d[crypto_hash_sha512_BYTES];
            crypto_hash_sha512(d, reinterpret_cast<const uint8_t*>(image.data()) + offset, size);
            manifest.append(reinterpret_cast<const char*>(d), sizeof d);
        }
    }
    uint8_t signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const uint8_t*>(manifest.data()),
                         manifest.size(), sk);
    uint8_t id[crypto_hash_sha512_BYTES];
    crypto_hash_sha512(id, pk, sizeof pk);
    return image + le(image.size(), 8) + std::string(reinterpret_cast<const char*>(id), 8) +
           std::string(reinterpret_cast<const char*>(signature), sizeof signature) + le(1, 4) +
           le(96, 4) + "upfwsign";
}

class SignedUpdate : public testing::Test {
  protected:
    void SetUp() override {
        if (!TESTS_CAN_SPAWN) {
            GTEST_SKIP() << NO_SPAWN_REASON;
        }
        work_ = ts::make_temp_dir();
        maker_ = ts::make_test_key(work_, "maker", 1);
        next_ = ts::make_test_key(work_, "next", 2);
        signed_ = pack(maker_.secret_file);
        unsigned_ = pack("");
    }

    // cmd, ker, fs and tool, each off a page size, passing a stock camera's gate.
    std::string pack(const std::string& key) {
        const DateWord date = ts::kPassingFsDate;
        const VersionWord v = ts::kPassingFsVersion;
        return ts::build_image(work_,
                               {{kCompCmd, ts::pattern_bytes(3000, 1), v, date},
                                {kCompKer, ts::pattern_bytes(5000, 2), v, date},
                                {kCompFs, ts::pattern_bytes(12000, 3), v, date},
                                {kCompTool, ts::pattern_bytes(1000, 4), v, date}},
                               0, key);
    }

    // A stock camera in a fresh folder with the image at the default path.
    std::string camera(const std::string& image) {
        std::string root = ts::make_temp_dir() + "/camera";
        EXPECT_EQ(camera_init(root, CameraOptions{}), 0);
        ts::write_file(root + "/" + kImagePath, image);
        return root;
    }

    static void install(const std::string& root, const ts::TestKey& key, const std::string& name) {
        ts::install_key_file(root, name, key.public_text);
    }

    static ts::RunResult run(const std::string& root, const std::string& option) {
        return ts::update_sim(root, {option});
    }

    uint32_t entry(int index, size_t field) const {
        return ts::le32_at(signed_, ts::entry_at(index, field));
    }

    std::string work_;
    ts::TestKey maker_, next_;
    std::string signed_, unsigned_;
};

TEST_F(SignedUpdate, EveryTamperedOrForeignImageIsRefusedBeforeAnythingIsWritten) {
    const std::string path = "/dev/shm/updateFM.bin";
    const std::string not_signed = "Image " + path + " is not signed\n";
    const std::string damaged = "Signature trailer of " + path + " is damaged\n";
    const std::string no_verify = "Signature of " + path + " does not verify\n";
    const std::string unknown_next =
        "Image " + path + " is signed by unknown key " + next_.id + "\n";
    const std::string unknown_edited = "Image " + path + " is signed by unknown key ";
    const size_t trailer = signed_.size() - 96;
    struct Case {
        std::string name;
        std::string image;
        std::function<void(const std::string& root)> keys;
        int status;
        std::string log;     // the result log's message (and the end of standard error)
        std::string detail;  // a line standard error holds before it
    };
    auto maker_only = [this](const std::string& root) { install(root, maker_, "maker.pub"); };
    auto edited = [this](size_t at) {
        std::string i = signed_;
        i[at] ^= 0x01;
        return i;
    };
    std::vector<Case> cases = {
        {"not signed", unsigned_, maker_only, 216, not_signed,
         "Image " + path + " is not signed: this camera takes signed images only\n"},
        {"a reserved header byte changed", edited(1000), maker_only, 213, no_verify, ""},
        {"the fs version changed", edited(ts::entry_at(kCompFs, ts::kEntryVersion)), maker_only,
         213, no_verify, ""},
        {"a byte of the trailer's signature changed", edited(trailer + 40), maker_only, 213,
         no_verify, ""},
        {"the trailer's key id changed", edited(trailer + 8), maker_only, 214, unknown_edited, ""},
        {"the last byte of the trailer's key id changed", edited(trailer + 15), maker_only, 214,
         unknown_edited, ""},
        // Two keys installed, as during a key rotation: the signature is checked all the same.
        {"a byte of the trailer's signature changed, two keys installed", edited(trailer + 40),
         [this](const std::string& root) {
             install(root, maker_, "maker-2026.pub");
             install(root, next_, "maker-2027.pub");
         },
         213, no_verify, ""},
        {"the trailer's format version changed", edited(trailer + 80), maker_only, 215, damaged,
         "Signature trailer of " + path + " is damaged: unknown trailer format version\n"},
        {"signed by the installed key in the first trailer format (SHA-512)",
         first_format(unsigned_, 1), maker_only, 215, damaged,
         "Signature trailer of " + path + " is damaged: unknown trailer format version\n"},
        {"the trailer's size changed", edited(trailer + 84), maker_only, 215, damaged,
         "wrong trailer size\n"},
        {"the trailer's image length changed", edited(trailer), maker_only, 215, damaged,
         "the image length does not match the file\n"},
        {"the trailer's magic changed", edited(signed_.size() - 1), maker_only, 216, not_signed,
         ""},
        {"the trailer cut by a byte", signed_.substr(0, signed_.size() - 1), maker_only, 216,
         not_signed, ""},
        {"bytes behind the trailer", signed_ + "x", maker_only, 216, not_signed, ""},
        {"signed with a key the camera does not have", pack(next_.secret_file), maker_only, 214,
         unknown_next,
         "Image " + path + " is signed by key " + next_.id + ", which is not installed\n"},
        {"a key file that is no key beside the maker's", signed_,
         [this](const std::string& root) {
             install(root, maker_, "maker.pub");
             ts::install_key_file(root, "readme.txt", "keys go here\n");
         },
         212, "Trusted key /etc/update/keys/readme.txt is not usable\n",
         "Trusted key /etc/update/keys/readme.txt: not a public key (64 hex digits)\n"},
        // Another user's key, signing an image: a key file others may write is no key.
        {"signed with a key whose file anyone may write", pack(next_.secret_file),
         [this](const std::string& root) {
             install(root, maker_, "maker.pub");
             install(root, next_, "next.pub");
             fs::permissions(root + "/etc/update/keys/next.pub", fs::perms(0666));
         },
         212, "Trusted key /etc/update/keys/next.pub is not usable\n",
         "Trusted key /etc/update/keys/next.pub: writable by group or others\n"},
    };
    for (int c = 0; c < kComponentCount; ++c) {
        uint32_t offset = entry(c, ts::kEntryOffset);
        if (offset != 0) {
            cases.push_back({std::string("a byte of ") + kComponentNames[c] + " changed",
                             edited(offset + entry(c, ts::kEntrySize) / 2), maker_only, 213,
                             no_verify, ""});
        }
    }

    for (const Case& c : cases) {
        for (const char* option : {"-a", "-u"}) {
            SCOPED_TRACE(c.name + ", " + option);
            const std::string root = camera(c.image);
            c.keys(root);
            const auto before = snapshot(root);
            const ts::RunResult r = run(root, option);
            EXPECT_EQ(r.status, c.status) << r.out << r.err;
            EXPECT_EQ(r.out, "") << "nothing runs before the check";
            EXPECT_NE(r.err.find(c.detail), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(c.log), std::string::npos) << r.err;
            const std::string log = ts::read_file(root + "/" + kLog);
            ASSERT_EQ(log.size(), 512u);
            EXPECT_EQ(log.substr(0, 256), log_bytes(c.status - 256, "").substr(0, 256));
            EXPECT_EQ(log.substr(256, c.log.size()), c.log);

            // Flash, environment, extracted files: all as they were.
            auto after = snapshot(root);
            after.erase(kLog);
            EXPECT_TRUE(after == before) << "the camera changed";
            const ts::RunResult boot = ts::run({ts::camera_sim_exe(), "boot", root});
            EXPECT_EQ(boot.out, "boot: kernel ker1 rootfs fs1\n");
        }
    }
}

TEST_F(SignedUpdate, EachOfTwoInstalledKeysIsTaken) {
    for (const ts::TestKey* key : {&maker_, &next_}) {
        SCOPED_TRACE(key->id);
        const std::string root = camera(pack(key->secret_file));
        install(root, maker_, "maker-2026.pub");
        install(root, next_, "maker-2027.pub");
        const std::string file = key == &maker_ ? "maker-2026.pub" : "maker-2027.pub";
        const std::string verified = "Signature of /dev/shm/updateFM.bin verified: key " + key->id +
                                     " (/etc/update/keys/" + file + ")\n";

        ts::RunResult a = run(root, "-a");
        EXPECT_EQ(a.status, 0) << a.err;
        EXPECT_EQ(a.out.rfind(verified, 0), 0u) << a.out;
        EXPECT_TRUE(ts::file_exists(root + "/dev/shm/update"));

        ts::RunResult u = run(root, "-u");
        EXPECT_EQ(u.status, 0) << u.err;
        EXPECT_EQ(u.out.rfind(verified, 0), 0u) << u.out;
        EXPECT_EQ(ts::read_file(root + "/" + kLog), log_bytes(0, "update success!\n"));
        const ts::RunResult boot = ts::run({ts::camera_sim_exe(), "boot", root});
        EXPECT_EQ(boot.out, "boot: kernel ker2 rootfs fs2\n");
    }
}

TEST_F(SignedUpdate, ACameraWithoutKeysTakesASignedImageAsTheSameImageUnsigned) {
    // The same run on two cameras, one given the image without its trailer: every output
    // byte, status and flash byte is the same.
    for (const char* option : {"-l", "-a", "-u"}) {
        SCOPED_TRACE(option);
        const std::string with_trailer = camera(signed_);
        const std::string without = camera(unsigned_);
        ts::RunResult s = run(with_trailer, option);
        ts::RunResult p = run(without, option);
        EXPECT_EQ(s.status, p.status);
        EXPECT_EQ(s.out, p.out);
        EXPECT_EQ(s.err, p.err);
        auto a = snapshot(with_trailer);
        auto b = snapshot(without);
        a.erase(kImagePath);
        b.erase(kImagePath);
        EXPECT_TRUE(a == b);
    }
}

TEST_F(SignedUpdate, ListingNamesTheSignatureWhenKeysAreInstalled) {
    struct Case {
        const char* name;
        std::string image;
        std::string line;
    };
    std::string version1 = signed_;
    version1[signed_.size() - 16] = 1;
    const Case cases[] = {
        {"signed by the installed key", signed_,
         "signed  = key " + maker_.id + " (/etc/update/keys/maker.pub)\n"},
        {"signed by another key", pack(next_.secret_file),
         "signed  = key " + next_.id + ", not installed\n"},
        {"not signed", unsigned_, "signed  = no\n"},
        {"a trailer of the first format version", version1,
         "signed  = damaged trailer (unknown trailer format version)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root = camera(c.image);
        const ts::RunResult plain = run(root, "-l");
        install(root, maker_, "maker.pub");
        const ts::RunResult listed = run(root, "-l");
        EXPECT_EQ(listed.status, 0);
        EXPECT_EQ(listed.out, plain.out + c.line);
        EXPECT_EQ(listed.err, "");
    }
}

TEST_F(SignedUpdate, AnImageRewrittenInPlaceAfterItsCheckIsNeverBooted) {
    // At the run's first flash change (the gate's save of the product code, after the
    // signature check and before the CRC check), another user rewrites a byte in the middle
    // of the kernel, and in one case 4 bytes after it so that the kernel's CRC-32 is still
    // the header's. The CRC check takes the CRC-32s the signature check computed in its one
    // read, so it passes either way; the writer's digest of what it writes does not.
    const uint32_t offset = entry(kCompKer, ts::kEntryOffset);
    const uint32_t size = entry(kCompKer, ts::kEntrySize);
    const std::string original = signed_.substr(offset, size);
    for (bool crc_kept : {true, false}) {
        SCOPED_TRACE(crc_kept ? "CRC-32 kept" : "CRC-32 changed");
        std::string forged = original;
        forged[size / 2] ^= 0x40;
        if (crc_kept) {
            ts::keep_crc(original, forged, size / 2 + 1);
        }
        std::string hex;
        for (size_t i = size / 2; i < size / 2 + 5; ++i) {
            char two[3];
            snprintf(two, sizeof two, "%02x", uint8_t(forged[i]));
            hex += two;
        }
        const std::string root = camera(signed_);
        install(root, maker_, "maker.pub");
        ts::write_file(root + "/sim/camera.conf",
                       ts::read_file(root + "/sim/camera.conf") + "tamper=1:write:/" + kImagePath +
                           ":" + std::to_string(offset + size / 2) + ":" + hex + "\n");

        const ts::RunResult r = run(root, "-u");
        EXPECT_EQ(ts::read_file(root + "/sim/events").rfind("tamper ", 0), 0u);
        EXPECT_EQ(r.status, 14) << r.err;  // 0x20e: the kernel's read-back code
        EXPECT_EQ(r.err, "Check written data digest failed. \nErrCode(0x0000020e) \n");
        EXPECT_EQ(ts::read_file(root + "/" + kLog), log_bytes(0x20e, "ErrCode(0x0000020e) \n"));
        const ts::RunResult boot = ts::run({ts::camera_sim_exe(), "boot", root});
        EXPECT_EQ(boot.out, "boot: kernel ker1 rootfs fs1\n");
    }
}

}  // namespace
