// The command line of upfw-pack. Options are a table: a component's file, version word
// and date, the AI mask, the signing key and the output. "keygen" creates a key pair.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tools/pack.h"

namespace {

constexpr const char* kUsage =
    "Usage: upfw-pack -o OUT [--C FILE] [--C-version VER] [--C-date DATE]... [--ai-mask MASK]\n"
    "                 [--sign KEYFILE]\n"
    "       upfw-pack keygen KEYFILE\n"
    "       upfw-pack delta OLD NEW -o OUT\n"
    "Builds an upgrade image from component files; keygen creates a signing key pair:\n"
    "KEYFILE (the secret key, mode 0600) and KEYFILE.pub (the public key for the camera);\n"
    "delta writes the delta image of the upgrade image NEW for cameras that run OLD (its\n"
    "kernel and file system as deltas made by xdelta3, NEW's header and signature kept).\n"
    "\n"
    "C is one of the components cmd, bld, ker, fs, tool, bld2:\n"
    "  --C FILE          the component's data; without it the component is absent\n"
    "  --C-version VER   its version word: 0x2b070051, a decimal number, or 43.7.0.81\n"
    "  --C-date DATE     its firmware date YEAR/MONTH/DAY, as 2024/1/15\n"
    "  --ai-mask MASK    AI capability mask, 0x... or decimal (default 0)\n"
    "  --sign KEYFILE    sign the image with this secret key of keygen\n"
    "  -o, --output OUT  the image to write\n"
    "  -h, --help        show this text\n"
    "\n"
    "Each option is given at most once, and at least one component file is.\n"
    "\n"
    "Exit status: 0 written, 1 bad input (missing file, bad version or date, image over\n"
    "2 GiB, a key file that cannot be used or written), 2 bad usage.\n";

enum class Field { kFile, kVersion, kDate, kAiMask, kSign, kOutput, kHelp };

struct OptionSpec {
    std::string name;  // without the leading dashes
    Field field;
    int component;  // -1 when the option is not a component's
};

std::vector<OptionSpec> option_table() {
    std::vector<OptionSpec> table;
    for (int i = 0; i < kComponentCount; ++i) {
        std::string c = kComponentNames[i];
        table.push_back({c, Field::kFile, i});
        table.push_back({c + "-version", Field::kVersion, i});
        table.push_back({c + "-date", Field::kDate, i});
    }
    table.push_back({"ai-mask", Field::kAiMask, -1});
    table.push_back({"sign", Field::kSign, -1});
    table.push_back({"output", Field::kOutput, -1});
    table.push_back({"help", Field::kHelp, -1});
    return table;
}

int usage_error(const std::string& message) {
    std::fprintf(stderr, "upfw-pack: %s\nTry 'upfw-pack --help'.\n", message.c_str());
    return 2;
}

// Digits only, no sign or blank: strtoull alone would take " -1" as a huge number.
std::optional<uint64_t> parse_number(const char* text, uint64_t max) {
    int base = 10;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
    }
    if (*text == '\0') {
        return std::nullopt;
    }
    for (const char* p = text; *p != '\0'; ++p) {
        if (base == 16 ? !std::isxdigit(static_cast<unsigned char>(*p))
                       : !std::isdigit(static_cast<unsigned char>(*p))) {
            return std::nullopt;
        }
    }
    errno = 0;
    unsigned long long v = std::strtoull(text, nullptr, base);
    if (errno == ERANGE || v > max) {
        return std::nullopt;
    }
    return uint64_t(v);
}

bool leap_year(unsigned y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

}  // namespace

std::optional<VersionWord> pack_parse_version(const char* text) {
    if (std::strchr(text, '.') == nullptr) {
        auto v = parse_number(text, 0xFFFFFFFFu);
        return v ? std::optional<VersionWord>(VersionWord(*v)) : std::nullopt;
    }
    std::string s = text;
    VersionWord word = 0;
    size_t start = 0;
    for (int part = 0; part < 4; ++part) {
        size_t dot = s.find('.', start);
        if ((part < 3) != (dot != std::string::npos)) {
            return std::nullopt;
        }
        std::string piece =
            s.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (piece.size() > 3 || (piece.size() > 1 && piece[0] == '0' && piece[1] == 'x')) {
            return std::nullopt;
        }
        auto v = parse_number(piece.c_str(), 255);
        if (!v) {
            return std::nullopt;
        }
        word = word << 8 | VersionWord(*v);
        start = dot + 1;
    }
    return word;
}

std::optional<DateWord> pack_parse_date(const char* text) {
    std::string s = text;
    size_t a = s.find('/');
    size_t b = a == std::string::npos ? a : s.find('/', a + 1);
    if (b == std::string::npos || s.find('/', b + 1) != std::string::npos) {
        return std::nullopt;
    }
    std::string ys = s.substr(0, a), ms = s.substr(a + 1, b - a - 1), ds = s.substr(b + 1);
    if (ys.rfind("0x", 0) == 0 || ms.rfind("0x", 0) == 0 || ds.rfind("0x", 0) == 0) {
        return std::nullopt;
    }
    auto y = parse_number(ys.c_str(), 0xFFFF);
    auto m = parse_number(ms.c_str(), 12);
    auto d = parse_number(ds.c_str(), 31);
    if (!y || !m || !d || *y == 0 || *m == 0 || *d == 0) {
        return std::nullopt;
    }
    static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    unsigned last = kDays[*m - 1] + (*m == 2 && leap_year(unsigned(*y)) ? 1 : 0);
    if (*d > last) {
        return std::nullopt;
    }
    return make_date(unsigned(*y), unsigned(*m), unsigned(*d));
}

int upfw_pack_main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "keygen") == 0) {
        if (argc != 3 || argv[2][0] == '\0' || argv[2][0] == '-') {
            return usage_error("keygen takes one argument: the secret key file to create");
        }
        return pack_keygen(argv[2]);
    }
    if (argc >= 2 && std::strcmp(argv[1], "delta") == 0) {
        std::vector<std::string> files;
        std::string output;
        for (int i = 2; i < argc; ++i) {
            std::string arg = argv[i];
            if ((arg == "-o" || arg == "--output") && i + 1 < argc && argv[i + 1][0] != '\0') {
                if (!output.empty()) {
                    return usage_error("option '-o' given twice");
                }
                output = argv[++i];
            } else if (arg.empty() || arg[0] == '-') {
                return usage_error("delta takes OLD NEW -o OUT, not '" + arg + "'");
            } else {
                files.push_back(arg);
            }
        }
        if (files.size() != 2 || output.empty()) {
            return usage_error("delta takes two images and an output: OLD NEW -o OUT");
        }
        return pack_delta(files[0], files[1], output);
    }
    const std::vector<OptionSpec> table = option_table();
    PackRequest request;
    bool dated[kComponentCount] = {};
    std::vector<const OptionSpec*> seen;

    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string name;
        std::optional<std::string> value;
        if (arg == "-o" || arg == "-h") {
            name = arg == "-o" ? "output" : "help";
        } else if (arg.rfind("-o", 0) == 0 && arg.size() > 2 && arg[2] != '-') {
            name = "output";
            value = arg.substr(2);
        } else if (arg.rfind("--", 0) == 0 && arg.size() > 2) {
            size_t eq = arg.find('=');
            name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
            }
        } else {
            return usage_error("unexpected argument '" + arg + "'");
        }
        const OptionSpec* option = nullptr;
        for (const auto& s : table) {
            if (s.name == name) {
                option = &s;
            }
        }
        if (option == nullptr) {
            return usage_error("unknown option '" + arg + "'");
        }
        if (option->field == Field::kHelp) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // A second value would silently replace the first: the image would not be the
        // one the command line seems to describe.
        if (std::find(seen.begin(), seen.end(), option) != seen.end()) {
            return usage_error("option '--" + option->name + "' given twice");
        }
        seen.push_back(option);
        if (!value) {
            if (i + 1 >= argc) {
                return usage_error("option '" + arg + "' needs a value");
            }
            value = argv[++i];
        }
        const char* v = value->c_str();
        switch (option->field) {
            case Field::kFile:
                if (value->empty()) {
                    return usage_error("option '" + arg + "' needs a file name");
                }
                request.components[option->component].file = *value;
                break;
            case Field::kVersion: {
                auto word = pack_parse_version(v);
                if (!word) {
                    std::fprintf(stderr,
                                 "upfw-pack: bad version '%s' for --%s: give 0xHHHHHHHH, a "
                                 "decimal number or A.B.C.D\n",
                                 v, option->name.c_str());
                    return 1;
                }
                request.components[option->component].version = *word;
                break;
            }
            case Field::kDate: {
                auto word = pack_parse_date(v);
                if (!word) {
                    std::fprintf(stderr,
                                 "upfw-pack: bad date '%s' for --%s: give YEAR/MONTH/DAY, as "
                                 "2024/1/15\n",
                                 v, option->name.c_str());
                    return 1;
                }
                request.components[option->component].date = *word;
                dated[option->component] = true;
                break;
            }
            case Field::kAiMask: {
                auto mask = parse_number(v, UINT64_MAX);
                if (!mask) {
                    std::fprintf(
                        stderr, "upfw-pack: bad AI mask '%s': give 0x... or a decimal number\n", v);
                    return 1;
                }
                request.ai_mask = *mask;
                break;
            }
            case Field::kSign:
                if (value->empty()) {
                    return usage_error("option '" + arg + "' needs a file name");
                }
                request.sign_key = *value;
                break;
            case Field::kOutput:
                if (value->empty()) {
                    return usage_error("option '" + arg + "' needs a file name");
                }
                request.output = *value;
                break;
            case Field::kHelp:
                break;
        }
    }
    if (request.output.empty()) {
        return usage_error("no output file given (-o OUT)");
    }
    bool any_file = false;
    for (int i = 0; i < kComponentCount; ++i) {
        // An absent entry carries no date: a date without its file would be lost.
        if (dated[i] && request.components[i].file.empty()) {
            std::string c = kComponentNames[i];
            return usage_error("--" + c + "-date needs --" + c + " FILE");
        }
        any_file = any_file || !request.components[i].file.empty();
    }
    // A header alone installs nothing and every camera refuses it.
    if (!any_file) {
        return usage_error("no component file given: an image needs at least one --C FILE");
    }
    return pack_image(request);
}
