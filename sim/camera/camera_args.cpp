// The command line of camera-sim: init, boot and env.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "sim/camera/camera.h"

namespace {

constexpr const char* kUsage =
    "Usage: camera-sim init DIR [--slot 1|2] [--profile small|full] [--env-flash nand|nor]\n"
    "                  [--bad mtdN:B[,B...]] [--set NAME=VALUE]... [--no-chipinfo]\n"
    "                  [--eeprom CODE] [--phy ID] [--sensor NAME] [--blank]\n"
    "       camera-sim boot [--fail] DIR\n"
    "       camera-sim env DIR\n"
    "       camera-sim map DIR\n"
    "\n"
    "init   creates a simulated camera in DIR (slot 1 installed and running, small\n"
    "       profile, NAND environment, both environment copies valid)\n"
    "boot   does what the boot loader does at power-on: picks the environment copy,\n"
    "       writes bootargs to DIR/proc/cmdline and prints the slot it boots; a camera\n"
    "       whose sim/camera.conf says bootcount=yes counts the starts of a trial and\n"
    "       runs altbootcmd past bootlimit; --fail: that start never reaches userspace\n"
    "env    prints the state of both environment copies and the chosen copy's entries\n"
    "map    draws each partition's erase blocks with its record and the boot texts\n"
    "\n"
    "Exit status: 0 done, 2 bad usage, 1 other failures (env: also no valid copy); boot\n"
    "also 3 (kernel and root file system of different slots), 4 (no valid environment),\n"
    "5 (no slot digit), 6 (an erased kernel partition).\n";

int usage_error(const std::string& message) {
    std::fprintf(stderr, "camera-sim: %s\nTry 'camera-sim --help'.\n", message.c_str());
    return 2;
}

std::optional<unsigned long> number(const std::string& text, unsigned long max) {
    if (text.empty() || text.find_first_not_of("0123456789abcdefABCDEFxX") != std::string::npos) {
        return std::nullopt;
    }
    char* end = nullptr;
    unsigned long v = std::strtoul(text.c_str(), &end, 0);
    if (*end != '\0' || v > max) {
        return std::nullopt;
    }
    return v;
}

// "mtdN:B[,B...]"
bool parse_bad(const std::string& text, CameraOptions& o) {
    size_t colon = text.find(':');
    if (text.rfind("mtd", 0) != 0 || colon == std::string::npos) {
        return false;
    }
    auto index = number(text.substr(3, colon - 3), 1000);
    if (!index || text.substr(3, colon - 3).find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    std::vector<unsigned> blocks;
    std::string list = text.substr(colon + 1);
    size_t start = 0;
    while (true) {
        size_t comma = list.find(',', start);
        std::string piece = list.substr(start, comma == std::string::npos ? comma : comma - start);
        if (piece.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        auto block = number(piece, 1u << 20);
        if (!block) {
            return false;
        }
        blocks.push_back(unsigned(*block));
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    o.bad.emplace_back(int(*index), blocks);
    return true;
}

int run_init(int argc, char** argv) {
    CameraOptions o;
    std::string dir;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        std::optional<std::string> value;
        size_t eq = arg.find('=');
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        }
        auto take = [&]() -> std::optional<std::string> {
            if (value) {
                return value;
            }
            if (i + 1 < argc) {
                return std::string(argv[++i]);
            }
            return std::nullopt;
        };
        auto flag = [&](bool& field) {
            field = true;
            return !value;
        };
        bool ok = true;
        if (arg == "--no-chipinfo") {
            ok = flag(o.no_chipinfo);
        } else if (arg == "--blank") {
            ok = flag(o.blank);
        } else if (arg == "--slot" || arg == "--profile" || arg == "--env-flash" ||
                   arg == "--bad" || arg == "--set" || arg == "--eeprom" || arg == "--phy" ||
                   arg == "--sensor") {
            auto v = take();
            if (!v) {
                return usage_error("option '" + arg + "' needs a value");
            }
            if (arg == "--slot") {
                ok = *v == "1" || *v == "2";
                o.slot = *v == "2" ? 2 : 1;
            } else if (arg == "--profile") {
                ok = *v == "small" || *v == "full";
                o.full = *v == "full";
            } else if (arg == "--env-flash") {
                ok = *v == "nand" || *v == "nor";
                o.env_nor = *v == "nor";
            } else if (arg == "--bad") {
                ok = parse_bad(*v, o);
            } else if (arg == "--set") {
                size_t at = v->find('=');
                ok = at != std::string::npos && at > 0;
                if (ok) {
                    o.set.emplace_back(v->substr(0, at), v->substr(at + 1));
                }
            } else if (arg == "--eeprom") {
                ok = !v->empty();
                o.eeprom = *v;
            } else if (arg == "--phy") {
                auto id = number(*v, 0xFFFF);
                ok = bool(id);
                if (ok) {
                    char text[16];
                    std::snprintf(text, sizeof text, "0x%04lx", *id);
                    o.phy = text;
                }
            } else {
                ok = !v->empty();
                o.sensor = *v;
            }
            if (!ok) {
                return usage_error("bad value '" + *v + "' for " + arg);
            }
            continue;
        } else if (arg.rfind("-", 0) == 0) {
            return usage_error("unknown option '" + arg + "'");
        } else if (dir.empty()) {
            dir = arg;
        } else {
            return usage_error("unexpected argument '" + arg + "'");
        }
        if (!ok) {
            return usage_error("option '" + arg + "' takes no value");
        }
    }
    if (dir.empty()) {
        return usage_error("init needs a folder: camera-sim init DIR");
    }
    return camera_init(dir, o);
}

}  // namespace

int camera_sim_main(int argc, char** argv) {
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "--help" || command == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (command == "init") {
        return run_init(argc, argv);
    }
    if (command == "boot" || command == "env" || command == "map") {
        // boot takes --fail before the folder.
        const bool fail = command == "boot" && argc == 4 && std::strcmp(argv[2], "--fail") == 0;
        if (fail) {
            argv[2] = argv[3];
            argc = 3;
        }
        if (argc != 3 || argv[2][0] == '-') {
            return usage_error(command + " takes one argument: camera-sim " + command + " DIR");
        }
        std::error_code ec;
        if (!std::filesystem::is_directory(argv[2], ec)) {
            std::fprintf(stderr,
                         "camera-sim: no simulated camera at %s (create one with: camera-sim "
                         "init %s)\n",
                         argv[2], argv[2]);
            return 1;
        }
        if (command == "map") {
            return camera_map(argv[2]);
        }
        return command == "boot" ? camera_boot(argv[2], fail) : camera_env(argv[2]);
    }
    return usage_error(command.empty() ? "no command given" : "unknown command '" + command + "'");
}
