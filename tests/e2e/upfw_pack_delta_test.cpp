// upfw-pack delta: the delta image's bytes, checked with a reader of the test's own and
// xdelta3's decoder: every delta image rebuilds its new image byte for byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "image/image_format.h"
#include "support/image.h"
#include "support/keys.h"
#include "support/run.h"
#include "tools/pack.h"

using testing_support::build_image;
using testing_support::entry_at;
using testing_support::le32_at;
using testing_support::make_temp_dir;
using testing_support::read_file;
using testing_support::run;
using testing_support::TestComponent;
using testing_support::write_file;

namespace {

testing_support::RunResult pack(std::vector<std::string> args) {
    return testing_support::run_main(upfw_pack_main, "upfw-pack", std::move(args));
}

std::string random_bytes(std::mt19937& rng, size_t size) {
    std::string s(size, '\0');
    for (char& c : s) {
        c = char(rng() & 0xFF);
    }
    return s;
}

constexpr size_t kDeltaHeader = 128;

// The new image a delta image rebuilds from the base image: its header, each component
// whole or through `xdelta3 -d` against the base's, then what follows the components (the
// trailer).
std::string rebuild(const std::string& dir, const std::string& base, const std::string& delta) {
    const std::string header = delta.substr(kDeltaHeader, kImageHeaderSize);
    std::string image = header;
    size_t at = kDeltaHeader + kImageHeaderSize;
    for (int i = 0; i < kComponentCount; ++i) {
        const uint32_t carried = le32_at(delta, 40 + 8 * i);
        const uint32_t length = le32_at(delta, 44 + 8 * i);
        if (carried == 1) {
            image += delta.substr(at, length);
        } else if (carried == 2) {
            const uint32_t offset = le32_at(base, entry_at(i, 0));
            const uint32_t size = le32_at(base, entry_at(i, 4));
            write_file(dir + "/old", base.substr(offset, size));
            write_file(dir + "/patch", delta.substr(at, length));
            const auto r = run({"/usr/bin/xdelta3", "-d", "-f", "-s", dir + "/old", dir + "/patch",
                                dir + "/rebuilt"});
            EXPECT_EQ(r.status, 0) << r.err;
            image += read_file(dir + "/rebuilt");
        }
        at += length;
    }
    return image + delta.substr(at);
}

}  // namespace

TEST(UpfwPackDelta, RebuildsTheNewImageByteForByte) {
    SKIP_UNLESS_SPAWN();
    SKIP_UNLESS_INSTALLED("/usr/bin/xdelta3", "xdelta3");
    std::mt19937 rng(7);
    const std::string dir = make_temp_dir();
    const auto key = testing_support::make_test_key(dir, "maker", 1);
    const std::string ker = random_bytes(rng, 300000);
    const std::string fs = random_bytes(rng, 900000);
    std::string ker_edited = ker;
    ker_edited.replace(1000, 5, "EDITS");
    std::string fs_inserted = fs;
    fs_inserted.insert(400000, random_bytes(rng, 7000));
    const VersionWord v80 = 0x2b070050;
    const VersionWord v81 = 0x2b070051;
    struct Case {
        const char* name;
        std::vector<TestComponent> base;
        std::vector<TestComponent> image;
        std::string sign_key;
        const char* out;
    };
    const std::vector<Case> cases = {
        {"kernel edited, file system grown, signed",
         {{kCompKer, ker, v80}, {kCompFs, fs, v80}},
         {{kCompKer, ker_edited, v81}, {kCompFs, fs_inserted, v81}, {kCompTool, "blob", v81}},
         key.secret_file,
         "ker: delta, * bytes for 301056\nfs: delta, * bytes for 907264\n"
         "tool: whole, 2048 bytes for 2048\n"},
        {"kernel unchanged",
         {{kCompKer, ker, v80}, {kCompFs, fs, v80}},
         {{kCompKer, ker, v81}, {kCompFs, fs_inserted, v81}},
         "",
         "ker: delta, * bytes for 301056\nfs: delta, * bytes for 907264\n"},
        {"a kernel the base lacks, a file system unlike the base's: both whole",
         {{kCompFs, fs, v80}},
         {{kCompKer, ker, v81}, {kCompFs, random_bytes(rng, 51200), v81}},
         "",
         "ker: whole, 301056 bytes for 301056\nfs: whole, 51200 bytes for 51200\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string base = build_image(dir, c.base);
        const std::string image = build_image(dir, c.image, 0, c.sign_key);
        write_file(dir + "/base.img", base);
        write_file(dir + "/new.img", image);
        const auto r = pack({"delta", dir + "/base.img", dir + "/new.img", "-o", dir + "/d.img"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(std::regex_replace(r.out, std::regex("delta, [0-9]+ bytes"), "delta, * bytes"),
                  c.out);
        const std::string delta = read_file(dir + "/d.img");
        EXPECT_TRUE(rebuild(dir, base, delta) == image);
        EXPECT_LT(delta.size(), image.size() / 2 + 400000);
        EXPECT_FALSE(testing_support::file_exists(dir + "/d.img.partial"));
    }
}

TEST(UpfwPackDelta, HeaderNamesTheBaseAndHowEachComponentIsCarried) {
    SKIP_UNLESS_SPAWN();
    SKIP_UNLESS_INSTALLED("/usr/bin/xdelta3", "xdelta3");
    const std::string dir = make_temp_dir();
    std::mt19937 rng(3);
    const std::string ker(4096, 'k');
    const std::string base = build_image(dir, {{kCompKer, ker, 0x2b070050, make_date(2024, 1, 15)},
                                               {kCompFs, std::string(2048, 'f'), 0x2b070050}});
    const std::string image = build_image(dir, {{kCompKer, ker, 0x2b070051},
                                                {kCompFs, random_bytes(rng, 2048), 0x2b070051},
                                                {kCompBld2, "loader", 0x2b000206}});
    write_file(dir + "/base.img", base);
    write_file(dir + "/new.img", image);
    ASSERT_EQ(pack({"delta", dir + "/base.img", dir + "/new.img", "-o", dir + "/d.img"}).status, 0);
    const std::string delta = read_file(dir + "/d.img");
    const uint32_t ker_delta = le32_at(delta, 44 + 8 * kCompKer);
    // clang-format off
    std::string expected =
        std::string("upfwdelt", 8) +
        std::string("\x01\0\0\0" "\x80\0\0\0", 8) +             // version 1, 128 bytes
        std::string("\x50\x00\x07\x2b" "\x00\x10\0\0", 8) +      // base ker: 43.7.0.80, 4096 bytes
        base.substr(entry_at(kCompKer, 76), 4) +                     //   its CRC-32
        std::string("\x50\x00\x07\x2b" "\x00\x08\0\0", 8) +      // base fs: 43.7.0.80, 2048 bytes
        base.substr(entry_at(kCompFs, 76), 4) +                      //   its CRC-32
        std::string(8, '\0') +                                       // cmd: absent
        std::string(8, '\0') +                                       // bld: absent
        std::string("\x02\0\0\0", 4) + delta.substr(44 + 8 * 2, 4) + // ker: delta
        std::string("\x01\0\0\0" "\x00\x08\0\0", 8) +            // fs: whole (a delta is no smaller)
        std::string(8, '\0') +                                       // tool: absent
        std::string("\x01\0\0\0" "\x00\x00\x02\0", 8) +          // bld2: whole, 128 KiB
        std::string(36, '\0');                                       // reserved
    // clang-format on
    std::string crc(4, '\0');
    testing_support::set_le32_at(crc, 0, crc32_update(0, expected.data(), expected.size()));
    expected += crc;
    EXPECT_TRUE(delta.substr(0, kDeltaHeader) == expected);
    EXPECT_LT(ker_delta, 100u);
    EXPECT_TRUE(delta.substr(kDeltaHeader, kImageHeaderSize) == image.substr(0, kImageHeaderSize));
    EXPECT_EQ(delta.size(), kDeltaHeader + kImageHeaderSize + ker_delta + 2048 + 131072);
}

TEST(UpfwPackDelta, RefusesWhatIsNoImageAndBadUsage) {
    const std::string dir = make_temp_dir();
    const std::string base = build_image(dir, {{kCompKer, std::string(4096, 'k'), 0x2b070050},
                                               {kCompFs, std::string(2048, 'f'), 0x2b070050}});
    write_file(dir + "/base.img", base);
    std::string damaged = base;
    damaged[kImageHeaderSize + 10] ^= 1;
    write_file(dir + "/damaged.img", damaged);
    write_file(dir + "/short.img", base.substr(0, base.size() - 1));
    write_file(dir + "/long.img", base + "x");
    write_file(dir + "/header.img", std::string(100, 'x'));
    write_file(dir + "/delta.img", "upfwdelt" + base);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const std::string b = dir + "/base.img";
    const std::string o = dir + "/out.img";
    const std::vector<Case> cases = {
        {"missing",
         {"delta", b, dir + "/none", "-o", o},
         1,
         "upfw-pack: cannot read " + dir + "/none: No such file or directory\n"},
        {"shorter than a header",
         {"delta", dir + "/header.img", b, "-o", o},
         1,
         "upfw-pack: " + dir + "/header.img: no upgrade image\n"},
        {"a delta image",
         {"delta", b, dir + "/delta.img", "-o", o},
         1,
         "upfw-pack: " + dir + "/delta.img: a delta image, not an upgrade image\n"},
        {"damaged",
         {"delta", dir + "/damaged.img", b, "-o", o},
         1,
         "upfw-pack: " + dir + "/damaged.img: the CRC-32 of its ker component differs\n"},
        {"cut short",
         {"delta", b, dir + "/short.img", "-o", o},
         1,
         "upfw-pack: " + dir + "/short.img: an image whose components do not follow its header\n"},
        {"bytes after it",
         {"delta", b, dir + "/long.img", "-o", o},
         1,
         "upfw-pack: " + dir +
             "/long.img: bytes after its components that are no signature "
             "trailer\n"},
        {"no output",
         {"delta", b, b},
         2,
         "upfw-pack: delta takes two images and an output: OLD NEW -o OUT\n"
         "Try 'upfw-pack --help'.\n"},
        {"one image",
         {"delta", b, "-o", o},
         2,
         "upfw-pack: delta takes two images and an output: OLD NEW -o OUT\n"
         "Try 'upfw-pack --help'.\n"},
        {"an option",
         {"delta", "--sign", "k", b, b, "-o", o},
         2,
         "upfw-pack: delta takes OLD NEW -o OUT, not '--sign'\nTry 'upfw-pack --help'.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = pack(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(testing_support::file_exists(o));
    }
    // Without the xdelta3 program.
    const std::string path = getenv("PATH");
    setenv("PATH", dir.c_str(), 1);
    const auto r = pack({"delta", b, b, "-o", o});
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "upfw-pack: cannot run xdelta3 (Debian: the xdelta3 package): No such file or "
              "directory\n");
    EXPECT_FALSE(testing_support::file_exists(o));
}
