// The VCDIFF decoder against the maker's xdelta3: each pair's delta rebuilds, byte for
// byte, what `xdelta3 -d` rebuilds; damaged deltas are refused with their reason.
#include "delta/vcdiff.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/run.h"

namespace {

using testing_support::make_temp_dir;
using testing_support::read_file;
using testing_support::run;
using testing_support::write_file;

class StringInput : public delta::Input {
  public:
    explicit StringInput(const std::string& bytes, size_t chunk = 4096, ssize_t fail_at = -1)
        : bytes_(bytes), chunk_(chunk), fail_at_(fail_at) {}
    ssize_t read(uint8_t* buf, size_t size) override {
        if (fail_at_ >= 0 && at_ >= size_t(fail_at_)) {
            errno = EIO;
            return -1;
        }
        // Short reads, as a pipe gives them.
        size_t n = std::min({size, chunk_, bytes_.size() - at_});
        memcpy(buf, bytes_.data() + at_, n);
        at_ += n;
        return ssize_t(n);
    }

  private:
    const std::string& bytes_;
    size_t chunk_;
    ssize_t fail_at_;
    size_t at_ = 0;
};

class StringBase : public delta::Base {
  public:
    explicit StringBase(const std::string& bytes, bool fail = false) : bytes_(bytes), fail_(fail) {}
    uint64_t size() const override { return bytes_.size(); }
    int read(uint64_t offset, uint8_t* buf, size_t size) override {
        EXPECT_LE(offset + size, bytes_.size());
        if (fail_) {
            errno = EIO;
            return -1;
        }
        memcpy(buf, bytes_.data() + offset, size);
        return 0;
    }

  private:
    const std::string& bytes_;
    bool fail_;
};

struct Outcome {
    delta::Decoded result;
    std::string target;
    std::string why;
    size_t windows = 0;
};

Outcome decode(const std::string& base, const std::string& patch, uint64_t target_size,
               size_t chunk = 4096, bool base_fails = false, ssize_t input_fails_at = -1) {
    StringInput input(patch, chunk, input_fails_at);
    StringBase source(base, base_fails);
    delta::Decoder decoder(input, source, target_size);
    Outcome out;
    for (;;) {
        const uint8_t* data = nullptr;
        size_t size = 0;
        out.result = decoder.next(&data, &size);
        if (out.result != delta::Decoded::kWindow) {
            break;
        }
        out.target.append(reinterpret_cast<const char*>(data), size);
        ++out.windows;
    }
    out.why = decoder.why();
    // A decoder that has stopped keeps its answer.
    const uint8_t* data = nullptr;
    size_t size = 0;
    EXPECT_EQ(decoder.next(&data, &size), out.result);
    return out;
}

std::string random_bytes(std::mt19937& rng, size_t size) {
    std::string s(size, '\0');
    for (char& c : s) {
        c = char(rng() & 0xFF);
    }
    return s;
}

// Text-like bytes: words from a small vocabulary, which compress within the target too.
std::string text_bytes(std::mt19937& rng, size_t size) {
    static const char* kWords[] = {"camera ", "flash ", "slot ", "kernel ", "update ",
                                   "block ",  "page ",  "\n",    "boot ",   "0000 "};
    std::string s;
    while (s.size() < size) {
        s += kWords[rng() % 10];
    }
    s.resize(size);
    return s;
}

std::string edited(std::mt19937& rng, std::string s, int edits) {
    for (int i = 0; i < edits; ++i) {
        s[rng() % s.size()] = char(rng() & 0xFF);
    }
    return s;
}

std::string inserted(std::mt19937& rng, std::string s, int inserts) {
    for (int i = 0; i < inserts; ++i) {
        s.insert(rng() % s.size(), random_bytes(rng, 1 + rng() % 3000));
    }
    return s;
}

std::string deleted(std::mt19937& rng, std::string s, int deletes) {
    for (int i = 0; i < deletes; ++i) {
        s.erase(rng() % (s.size() - 5000), 1 + rng() % 5000);
    }
    return s;
}

// What xdelta3 makes of a pair and rebuilds from it.
struct Xdelta {
    std::string patch;
    std::string rebuilt;
};

Xdelta xdelta3(const std::string& dir, const std::string& base, const std::string& target,
               const std::vector<std::string>& options) {
    write_file(dir + "/base", base);
    write_file(dir + "/target", target);
    std::vector<std::string> encode = {"/usr/bin/xdelta3", "-e", "-f", "-S", "none"};
    encode.insert(encode.end(), options.begin(), options.end());
    encode.insert(encode.end(), {"-s", dir + "/base", dir + "/target", dir + "/patch"});
    const auto made = run(encode);
    EXPECT_EQ(made.status, 0) << made.err;
    const auto applied = run(
        {"/usr/bin/xdelta3", "-d", "-f", "-s", dir + "/base", dir + "/patch", dir + "/rebuilt"});
    EXPECT_EQ(applied.status, 0) << applied.err;
    return {read_file(dir + "/patch"), read_file(dir + "/rebuilt")};
}

// A squashfs image of a folder of text files; the second one with some files changed,
// one added and one removed. Fixed times (SOURCE_DATE_EPOCH, which a package build sets
// too and which mksquashfs refuses beside its own time options), so that the images
// differ by the files only.
std::pair<std::string, std::string> squashfs_pair(const std::string& dir, std::mt19937& rng) {
    const std::string tree = dir + "/tree";
    run({"/bin/mkdir", "-p", tree});
    for (int i = 0; i < 120; ++i) {
        write_file(tree + "/file" + std::to_string(i), text_bytes(rng, 2000 + rng() % 30000));
    }
    auto image = [&](const std::string& out) {
        const auto made = run(
            {"/usr/bin/mksquashfs", tree, out, "-noappend", "-no-progress", "-quiet", "-all-root"},
            {{"SOURCE_DATE_EPOCH", "0"}});
        EXPECT_EQ(made.status, 0) << made.err;
        return read_file(out);
    };
    std::string old_image = image(dir + "/old.sqfs");
    for (int i : {3, 17, 64, 99}) {
        std::string file = read_file(tree + "/file" + std::to_string(i));
        write_file(tree + "/file" + std::to_string(i), edited(rng, file, 20));
    }
    write_file(tree + "/added", text_bytes(rng, 12000));
    run({"/bin/rm", "-f", tree + "/file50"});
    return {old_image, image(dir + "/new.sqfs")};
}

TEST(Vcdiff, RebuildsWhatXdelta3RebuildsFromTheSameDeltas) {
    SKIP_UNLESS_SPAWN();
    SKIP_UNLESS_INSTALLED("/usr/bin/xdelta3", "xdelta3");
    SKIP_UNLESS_INSTALLED("/usr/bin/mksquashfs", "squashfs-tools");
    std::mt19937 rng(31);
    const std::string dir = make_temp_dir();
    const std::string random = random_bytes(rng, 3 << 20);
    const std::string text = text_bytes(rng, 2 << 20);
    const auto squashfs = squashfs_pair(dir, rng);
    struct Case {
        const char* name;
        std::string base;
        std::string target;
        std::vector<std::string> options;
    };
    const std::vector<Case> cases = {
        {"random edits", random, edited(rng, random, 200), {"-W", "1048576"}},
        {"insertions", random, inserted(rng, random, 40), {"-W", "1048576"}},
        {"deletions", random, deleted(rng, random, 40), {"-W", "1048576"}},
        {"unchanged", random, random, {"-W", "1048576"}},
        {"text edited, small windows", text, edited(rng, text, 500), {"-W", "65536", "-9"}},
        {"text against nothing alike", random, text, {"-W", "1048576"}},
        {"a run of one byte", random, std::string(700000, 'z') + random.substr(5, 9000), {}},
        {"without checksum or application header",
         random,
         edited(rng, random, 50),
         {"-W", "262144", "-n", "-A"}},
        {"an empty target", random, std::string(), {}},
        {"squashfs with files changed", squashfs.first, squashfs.second, {"-W", "1048576"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Xdelta x = xdelta3(dir, c.base, c.target, c.options);
        ASSERT_EQ(x.rebuilt, c.target);
        const Outcome got = decode(c.base, x.patch, c.target.size(), 1000);
        EXPECT_EQ(got.result, delta::Decoded::kEnd) << got.why;
        EXPECT_TRUE(got.target == x.rebuilt) << got.target.size() << " of " << x.rebuilt.size();
    }
    // xdelta3's own window (8 MiB) is more than the camera holds: the maker must cut it.
    const Xdelta wide = xdelta3(dir, random, edited(rng, random, 10), {});
    const Outcome got = decode(random, wide.patch, random.size());
    EXPECT_EQ(got.result, delta::Decoded::kDamaged);
    EXPECT_EQ(got.why, "a window larger than the camera decodes");
}

// A small delta of xdelta3 3.0.11 (-S none), kept as bytes so that every build decodes
// it (the camera's too): the base is 0, 1, ..., 255 repeated to 8192 bytes; the target its
// first 3000 bytes, "HELLO", then its bytes from 5000 to the end.
std::string golden_base() {
    std::string s(8192, '\0');
    for (size_t i = 0; i < s.size(); ++i) {
        s[i] = char(i & 0xFF);
    }
    return s;
}

std::string golden_target() {
    const std::string base = golden_base();
    return base.substr(0, 3000) + "HELLO" + base.substr(5000);
}

const std::string kGolden(
    "\xd6\xc3\xc4\x00"  //  0 magic
    "\x04"              //  4 an application header follows,
    "\x07gt//gb/"       //  5 7 bytes: xdelta3's file names
    "\x05"              // 13 window: a source segment, an Adler-32
    "\xb2\x00"          // 14 segment of 6400 bytes
    "\x00"              // 16 at 0 in the base
    "\x19"              // 17 25 bytes of encoding follow
    "\xb0\x35"          // 18 target window of 6197 bytes
    "\x00"              // 20 no section compressed
    "\x05\x07\x03"      // 21 data 5, instructions 7, addresses 3 bytes
    "\xa5\xd6\x14\x11"  // 24 Adler-32 of the target window
    "HELLO"             // 28 data
    "\x13\x97\x38"      // 33 COPY, mode 0, size 3000
    "\x06"              // 36 ADD of 5
    "\x13\x98\x78"      // 37 COPY, mode 0, size 3192
    "\x00"              // 40 address 0
    "\x99\x08",         // 41 address 3208 (as 5000 in the repeating base)
    43);

TEST(Vcdiff, GoldenDeltaRebuildsItsTarget) {
    const Outcome got = decode(golden_base(), kGolden, golden_target().size(), 1);
    EXPECT_EQ(got.result, delta::Decoded::kEnd) << got.why;
    EXPECT_EQ(got.target, golden_target());
    EXPECT_EQ(got.windows, 1u);
}

std::string patched(std::string s, size_t at, const std::string& bytes) {
    s.replace(at, bytes.size(), bytes);
    return s;
}

TEST(Vcdiff, DamagedDeltasAreRefusedWithTheirReason) {
    const std::string base = golden_base();
    const uint64_t size = golden_target().size();
    struct Case {
        const char* name;
        std::string patch;
        uint64_t target_size;
        const char* why;
    };
    const std::vector<Case> cases = {
        {"no magic", patched(kGolden, 2, "\xc5"), size, "no VCDIFF delta"},
        {"empty", "", size, "no VCDIFF delta"},
        {"secondary compression", patched(kGolden, 4, "\x05"), size,
         "secondary compression (make it with -S none)"},
        {"own code table", patched(kGolden, 4, "\x06"), size, "a code table of its own"},
        {"unknown header bit", patched(kGolden, 4, "\x0c"), size, "an unknown header indicator"},
        {"target as source", patched(kGolden, 13, "\x07"), size,
         "a window whose source is the target"},
        {"unknown window bit", patched(kGolden, 13, "\x0d"), size, "an unknown window indicator"},
        {"segment past the base", patched(kGolden, 14, "\xc0\x01"), size,
         "a source segment outside the base"},
        {"sections too long", patched(kGolden, 21, "\x06"), size,
         "sections that do not fill the window"},
        {"sections too short", patched(kGolden, 23, "\x02"), size,
         "sections that do not fill the window"},
        {"section compressed", patched(kGolden, 20, "\x01"), size,
         "secondary compression (make it with -S none)"},
        {"data changed", patched(kGolden, 29, "J"), size, "a window whose Adler-32 differs"},
        {"checksum changed", patched(kGolden, 27, "\x12"), size, "a window whose Adler-32 differs"},
        {"copy one byte longer", patched(kGolden, 34, "\x97\x39"), size,
         "an instruction past its window"},
        {"copy one byte shorter", patched(kGolden, 34, "\x97\x37"), size,
         "instructions that do not fill the window"},
        {"size runs past the instructions", patched(kGolden, 39, "\xf8"), size,
         "a damaged instruction"},
        {"ADD past its data", patched(kGolden, 36, "\x07"), size, "an ADD past its data"},
        {"copy past the segment's end", patched(kGolden, 41, "\x99\x09"), size,
         "a COPY outside the base"},
        {"copy of bytes not yet rebuilt", patched(kGolden, 41, "\xc9\x3d"), size,
         "a COPY outside its window"},
        {"address runs past its section", patched(kGolden, 41, "\x99\x88"), size,
         "a damaged COPY address"},
        {"target longer than the component", kGolden, size - 1,
         "more bytes than the component has"},
        {"target shorter than the component", kGolden, size + 1, "cut short"},
        {"a window header after the last", kGolden + std::string(2, '\0'), size,
         "a damaged window header"},
        {"a number past 2^56", kGolden.substr(0, 13) + "\x01" + std::string(9, '\xff') + "\x7f",
         size, "a number too large"},
        {"segment beyond any base",
         kGolden.substr(0, 13) + std::string("\x01\xff\xff\xff\xff\xff\xff\xff\x7f\x01\x00", 11),
         size, "a source segment outside the base"},
        {"window beyond the camera's",
         kGolden.substr(0, 13) + std::string("\x00\x81\x80\x80\x01", 5), size,
         "a window larger than the camera decodes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome got = decode(base, c.patch, c.target_size);
        EXPECT_EQ(got.result, delta::Decoded::kDamaged);
        EXPECT_EQ(got.why, c.why);
    }
    // Cut at every length: never a target.
    for (size_t cut = 0; cut < kGolden.size(); ++cut) {
        SCOPED_TRACE(cut);
        const Outcome got = decode(base, kGolden.substr(0, cut), size);
        EXPECT_EQ(got.result, delta::Decoded::kDamaged);
        EXPECT_EQ(got.why, cut < 5 ? "no VCDIFF delta" : "cut short");
        EXPECT_EQ(got.windows, 0u);
    }
}

TEST(Vcdiff, FailedReadsOfTheDeltaOrTheBaseAreNotDamage) {
    const std::string base = golden_base();
    const uint64_t size = golden_target().size();
    for (ssize_t at : {0, 3, 13, 20}) {
        SCOPED_TRACE(at);
        const Outcome got = decode(base, kGolden, size, 1, false, at);
        EXPECT_EQ(got.result, delta::Decoded::kInputFailed);
        EXPECT_EQ(got.why, "the delta cannot be read");
    }
    const Outcome got = decode(base, kGolden, size, 4096, true);
    EXPECT_EQ(got.result, delta::Decoded::kBaseFailed);
    EXPECT_EQ(got.why, "the base cannot be read");
}

TEST(Vcdiff, AdlerIsZlibs) {
    // Known values: "Wikipedia" is 0x11E60398; 6000 bytes of 0xFF pass the 5552-byte
    // reduction point.
    const std::string w = "Wikipedia";
    EXPECT_EQ(delta::adler32_update(1, reinterpret_cast<const uint8_t*>(w.data()), w.size()),
              0x11E60398u);
    const std::string ff(6000, '\xff');
    const uint32_t whole =
        delta::adler32_update(1, reinterpret_cast<const uint8_t*>(ff.data()), ff.size());
    uint32_t chained = delta::adler32_update(1, reinterpret_cast<const uint8_t*>(ff.data()), 10);
    chained = delta::adler32_update(chained, reinterpret_cast<const uint8_t*>(ff.data()) + 10,
                                    ff.size() - 10);
    EXPECT_EQ(whole, chained);
    EXPECT_EQ(whole, 0xA49759EAu);
}

}  // namespace
