// upfw-pack: the bytes of the images it writes, and what it refuses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/crc32.h"
#include "image/image_format.h"
#include "support/run.h"
#include "tools/pack.h"

using testing_support::file_exists;
using testing_support::make_temp_dir;
using testing_support::read_file;
using testing_support::write_file;

namespace {

using PackRun = testing_support::RunResult;

PackRun pack(std::vector<std::string> args) {
    return testing_support::run_main(upfw_pack_main, "upfw-pack", std::move(args));
}

std::string bytes(const char* literal, size_t n) {
    return std::string(literal, n);
}

// A 52-byte name field: the name, then NULs.
std::string name_field(const std::string& name) {
    std::string field = name;
    field.resize(52, '\0');
    return field;
}

}  // namespace

TEST(UpfwPack, WritesHeaderDataPaddingAndCrcsByteForByte) {
    std::string dir = make_temp_dir();
    write_file(dir + "/bld", "\xA5");   // 1 byte: padded to 128 KiB
    write_file(dir + "/ker", "hello");  // 5 bytes: padded to 2048
    std::string fs;
    for (int i = 0; i < 2048; ++i) {
        fs.push_back(char(i & 0x7F));  // exactly one page: no padding
    }
    write_file(dir + "/fs", fs);

    PackRun r = pack({"--cmd-version",
                      "0x2b010203",
                      "--bld",
                      dir + "/bld",
                      "--bld-version",
                      "43.0.1.6",
                      "--bld-date",
                      "2023/6/1",
                      "--ker",
                      dir + "/ker",
                      "--ker-version",
                      "0x2b070051",
                      "--ker-date=2024/1/15",
                      "--fs",
                      dir + "/fs",
                      "--fs-version",
                      "721879122",
                      "--fs-date",
                      "2024/2/29",
                      "--bld2-version",
                      "0x2b000206",
                      "--ai-mask",
                      "0x8000000000000021",
                      "-o",
                      dir + "/img"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");

    // clang-format off
    struct GoldenEntry {
        std::string fields;  // offset, size, version, addr, flag, date: u32 little-endian
        const char* name;
        std::string crc;
    } golden[] = {
        // cmd: absent, but its version 0x2b010203 is written.
        {bytes("\0\0\0\0"         "\0\0\0\0"         "\x03\x02\x01\x2b" "\0\0\0\0" "\0\0\0\0" "\0\0\0\0",         24),
         "cmd", bytes("\0\0\0\0", 4)},
        // bld: at 0x800, 0x20000 bytes, 0x2b000106, dated 2023/6/1 = 0x07e70601;
        // crc32 of 0xA5 and 131071 bytes 0xFF = 0x1244240d.
        {bytes("\x00\x08\x00\x00" "\x00\x00\x02\x00" "\x06\x01\x00\x2b" "\0\0\0\0" "\0\0\0\0" "\x01\x06\xe7\x07", 24),
         "bld", bytes("\x0d\x24\x44\x12", 4)},
        // ker: at 0x20800, 0x800 bytes, 0x2b070051, dated 2024/1/15 = 0x07e8010f;
        // crc32 of "hello" and 2043 bytes 0xFF = 0x67ce8726.
        {bytes("\x00\x08\x02\x00" "\x00\x08\x00\x00" "\x51\x00\x07\x2b" "\0\0\0\0" "\0\0\0\0" "\x0f\x01\xe8\x07", 24),
         "ker", bytes("\x26\x87\xce\x67", 4)},
        // fs: at 0x21000, 0x800 bytes, 721879122 = 0x2b070052, dated 2024/2/29 = 0x07e8021d;
        // crc32 of bytes 0..127 sixteen times = 0x375c7458.
        {bytes("\x00\x10\x02\x00" "\x00\x08\x00\x00" "\x52\x00\x07\x2b" "\0\0\0\0" "\0\0\0\0" "\x1d\x02\xe8\x07", 24),
         "fs", bytes("\x58\x74\x5c\x37", 4)},
        // tool: absent, version 0.
        {std::string(24, '\0'), "tool", std::string(4, '\0')},
        // bld2: absent, version 0x2b000206.
        {bytes("\0\0\0\0"         "\0\0\0\0"         "\x06\x02\x00\x2b" "\0\0\0\0" "\0\0\0\0" "\0\0\0\0",         24),
         "bld2", std::string(4, '\0')},
    };
    // clang-format on
    std::string expected;
    for (const auto& e : golden) {
        expected += e.fields;
        expected += name_field(e.name);
        expected += e.crc;
    }
    // AI mask 0x8000000000000021, little-endian; then 1560 reserved zero bytes.
    expected += bytes("\x21\0\0\0\0\0\0\x80", 8);
    expected.append(1560, '\0');
    ASSERT_EQ(expected.size(), 2048u);
    // Data without gaps, each padded with 0xFF. (Appended piecewise: "literal" + string
    // trips a false -Wrestrict of GCC 12 in the ARM build.)
    expected += "\xA5";
    expected.append(131071, '\xFF');
    expected += "hello";
    expected.append(2043, '\xFF');
    expected += fs;

    std::string image = read_file(dir + "/img");
    ASSERT_EQ(image.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(uint8_t(image[i]), uint8_t(expected[i])) << "first difference at byte " << i;
    }
    EXPECT_FALSE(file_exists(dir + "/img.partial"));
}

TEST(UpfwPack, PadsEachComponentToItsOwnUnit) {
    // Sizes around the units: a multiple gets no padding, one byte more gets a whole unit.
    struct Case {
        const char* option;
        size_t file_size;
        uint32_t padded;
    } cases[] = {
        {"--cmd", 2048, 2048},      {"--cmd", 2049, 4096},      {"--tool", 1, 2048},
        {"--bld2", 131072, 131072}, {"--bld2", 131073, 262144}, {"--bld", 2048, 131072},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + std::to_string(c.file_size));
        std::string dir = make_temp_dir();
        write_file(dir + "/part", std::string(c.file_size, 'x'));
        PackRun r = pack({c.option, dir + "/part", "-o", dir + "/img"});
        ASSERT_EQ(r.status, 0) << r.err;
        std::string image = read_file(dir + "/img");
        ASSERT_EQ(image.size(), 2048 + c.padded);
        int index = 0;
        while (std::string("--") + kComponentNames[index] != c.option) {
            ++index;
        }
        const uint8_t* e = reinterpret_cast<const uint8_t*>(image.data()) + 80 * index;
        EXPECT_EQ(get_le32(e + 0), 2048u);
        EXPECT_EQ(get_le32(e + 4), c.padded);
        EXPECT_EQ(image.find_first_not_of('\xFF', 2048 + c.file_size), std::string::npos);
        EXPECT_EQ(get_le32(e + 76), crc32_bytewise(0, image.data() + 2048, c.padded));
    }
}

TEST(UpfwPack, RefusesBadInputAndLeavesNoImage) {
    std::string dir = make_temp_dir();
    write_file(dir + "/k", "kernel");
    write_file(dir + "/empty", "");
    // A component file under the name of another output's temporary file.
    write_file(dir + "/other.partial", "precious");
    std::string k = dir + "/k", out = dir + "/img";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {"missing file",
         {"--fs", dir + "/none", "-o", out},
         1,
         "upfw-pack: cannot read " + dir + "/none: No such file or directory\n"},
        {"directory",
         {"--fs", dir, "-o", out},
         1,
         "upfw-pack: " + dir + " is not a regular file\n"},
        {"empty file",
         {"--fs", dir + "/empty", "-o", out},
         1,
         "upfw-pack: " + dir + "/empty is empty\n"},
        {"version too large",
         {"--ker", k, "--ker-version", "0x1ffffffff", "-o", out},
         1,
         "upfw-pack: bad version '0x1ffffffff' for --ker-version: give 0xHHHHHHHH, a decimal "
         "number or A.B.C.D\n"},
        {"date out of month",
         {"--ker", k, "--ker-date", "2023/2/29", "-o", out},
         1,
         "upfw-pack: bad date '2023/2/29' for --ker-date: give YEAR/MONTH/DAY, as "
         "2024/1/15\n"},
        {"bad mask",
         {"--ai-mask", "0x1g", "-o", out},
         1,
         "upfw-pack: bad AI mask '0x1g': give 0x... or a decimal number\n"},
        {"date without file",
         {"--fs-date", "2024/1/15", "-o", out},
         2,
         "upfw-pack: --fs-date needs --fs FILE\nTry 'upfw-pack --help'.\n"},
        {"no output",
         {"--ker", k},
         2,
         "upfw-pack: no output file given (-o OUT)\nTry 'upfw-pack --help'.\n"},
        {"unknown option",
         {"--kernel", k, "-o", out},
         2,
         "upfw-pack: unknown option '--kernel'\nTry 'upfw-pack --help'.\n"},
        {"missing value",
         {"-o", out, "--ker"},
         2,
         "upfw-pack: option '--ker' needs a value\nTry 'upfw-pack --help'.\n"},
        {"no component file",
         {"--ker-version", "0x2b070051", "--ai-mask", "1", "-o", out},
         2,
         "upfw-pack: no component file given: an image needs at least one --C FILE\n"
         "Try 'upfw-pack --help'.\n"},
        {"component file twice",
         {"--ker", k, "--fs", k, "--ker", k, "-o", out},
         2,
         "upfw-pack: option '--ker' given twice\nTry 'upfw-pack --help'.\n"},
        {"version twice",
         {"--ker", k, "--ker-version", "1", "--ker-version=2", "-o", out},
         2,
         "upfw-pack: option '--ker-version' given twice\nTry 'upfw-pack --help'.\n"},
        {"output twice, short and long",
         {"--ker", k, "-o", out, "--output", out},
         2,
         "upfw-pack: option '--output' given twice\nTry 'upfw-pack --help'.\n"},
        {"stray argument",
         {k, "-o", out},
         2,
         "upfw-pack: unexpected argument '" + k + "'\nTry 'upfw-pack --help'.\n"},
        {"component file as the temporary file",
         {"--ker", dir + "/other.partial", "-o", dir + "/other"},
         1,
         "upfw-pack: cannot write " + dir + "/other.partial: it is the component file " + dir +
             "/other.partial\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PackRun r = pack(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(file_exists(out));
        EXPECT_FALSE(file_exists(out + ".partial"));
    }
    EXPECT_EQ(read_file(dir + "/other.partial"), "precious");
    EXPECT_FALSE(file_exists(dir + "/other"));
}

TEST(UpfwPack, RefusesAnImageOver2GiB) {
    std::string dir = make_temp_dir();
    // Sparse files: nothing is read, the sizes alone decide.
    for (const char* name : {"/ker", "/fs"}) {
        write_file(dir + name, "");
        ASSERT_EQ(::truncate((dir + name).c_str(), off_t(1) << 30), 0);
    }
    PackRun r = pack({"--ker", dir + "/ker", "--fs", dir + "/fs", "-o", dir + "/img"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "upfw-pack: the image would be larger than 2 GiB (" + dir + "/fs does not fit)\n");
    EXPECT_FALSE(file_exists(dir + "/img"));
}

TEST(UpfwPack, ParsesVersionAndDateWords) {
    struct {
        const char* text;
        std::optional<VersionWord> word;
    } versions[] = {
        {"0x2b070051", 0x2b070051},   {"0X2B070051", 0x2b070051}, {"43.7.0.81", 0x2b070051},
        {"721879121", 0x2b070051},    {"0xffffffff", 0xffffffff}, {"", std::nullopt},
        {"0x", std::nullopt},         {"-1", std::nullopt},       {" 1", std::nullopt},
        {"4294967296", std::nullopt}, {"1.2.3", std::nullopt},    {"1.2.3.256", std::nullopt},
        {"1.2.3.4.5", std::nullopt},  {"1..3.4", std::nullopt},   {"0x1.2.3.4", std::nullopt},
    };
    for (const auto& v : versions) {
        EXPECT_EQ(pack_parse_version(v.text), v.word) << "'" << v.text << "'";
    }
    struct {
        const char* text;
        std::optional<DateWord> word;
    } dates[] = {
        {"2024/1/15", make_date(2024, 1, 15)},
        {"2024/02/29", make_date(2024, 2, 29)},
        {"2000/2/29", make_date(2000, 2, 29)},
        {"1900/2/29", std::nullopt},
        {"2024/4/31", std::nullopt},
        {"2024/13/1", std::nullopt},
        {"2024/0/1", std::nullopt},
        {"2024/1/0", std::nullopt},
        {"2024/1", std::nullopt},
        {"2024-1-15", std::nullopt},
        {"2024/1/15/1", std::nullopt},
        {"65536/1/1", std::nullopt},
    };
    for (const auto& d : dates) {
        EXPECT_EQ(pack_parse_date(d.text), d.word) << "'" << d.text << "'";
    }
}

TEST(UpfwPack, TestImageCarriesTheGivenFsVersionAndDate) {
    std::string dir = make_temp_dir();
    ASSERT_EQ(pack_test_image(dir + "/img", 0x2b070051, make_date(2024, 1, 15)), 0);
    std::string image = read_file(dir + "/img");
    const auto* h = reinterpret_cast<const uint8_t*>(image.data());
    const uint8_t* fs = h + 80 * kCompFs;
    EXPECT_EQ(get_le32(fs + 8), 0x2b070051u);
    EXPECT_EQ(get_le32(fs + 20), make_date(2024, 1, 15));
    EXPECT_EQ(image.size(), 2048 + get_le32(h + 80 * kCompKer + 4) + get_le32(fs + 4));
}

TEST(UpfwPack, ExecutableExitsWithTheStatusOfItsMain) {
#if TESTS_CAN_SPAWN
    auto help = testing_support::run({testing_support::upfw_pack_exe(), "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: upfw-pack -o OUT", 0), 0u);
    auto bad = testing_support::run({testing_support::upfw_pack_exe(), "--bogus"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.out, "");
#else
    GTEST_SKIP() << NO_SPAWN_REASON;
#endif
}
