// Hostile input end to end: broken images, damaged environments, bad command lines, a
// partial /proc/mtd and MTD requests that fail during an update, each given to update-sim
// on a fresh small camera. Every row names the status, the messages and the result log
// it must get and the camera files it may change; every other file of the camera must
// keep its bytes, and `camera-sim boot` must still start the slot the row expects.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "env/env.h"
#include "sim/camera/camera.h"
#include "support/camera.h"
#include "support/env_copies.h"
#include "support/image.h"
#include "support/run.h"

namespace {

namespace fs = std::filesystem;
using testing_support::entry_at;
using testing_support::kEntryCrc;
using testing_support::kEntryOffset;
using testing_support::kEntrySize;
using testing_support::le32_at;
using testing_support::read_file;
using testing_support::RunResult;
using testing_support::set_le32_at;
using testing_support::write_file;

constexpr const char* kImage = "/dev/shm/updateFM.bin";
constexpr const char* kLog = "mnt/nand/upfw.log";
constexpr const char* kConfig = "mnt/nand/riz2/FYI_config.bin";
constexpr const char* kUpdater = "dev/shm/update";

// The two images every row starts from: one that installs on a stock camera (cmd, ker, fs,
// tool), and one that also carries both boot-loader builds.
struct Images {
    std::string good;
    std::string with_bld;
};

const Images& images() {
    static const Images built = [] {
        const std::string dir = testing_support::make_temp_dir();
        const VersionWord v = 0x2b070051;
        const DateWord d = make_date(2024, 2, 1);
        using testing_support::pattern_bytes;
        Images out;
        out.good = testing_support::build_image(dir, {{kCompCmd, pattern_bytes(3000, 1), v, d},
                                                      {kCompBld, "", 0x2b000105, 0},
                                                      {kCompKer, pattern_bytes(5000, 2), v, d},
                                                      {kCompFs, pattern_bytes(9000, 3), v, d},
                                                      {kCompTool, pattern_bytes(100, 4), v, d},
                                                      {kCompBld2, "", 0x2b000205, 0}});
        out.with_bld =
            testing_support::build_image(dir, {{kCompBld, pattern_bytes(1000, 5), 0x2b000105, d},
                                               {kCompKer, pattern_bytes(5000, 2), v, d},
                                               {kCompFs, pattern_bytes(9000, 3), v, d},
                                               {kCompBld2, pattern_bytes(1000, 6), 0x2b000205, d}});
        return out;
    }();
    return built;
}

uint32_t entry_field(const std::string& image, int index, size_t field) {
    return le32_at(image, entry_at(index, field));
}

// A camera being prepared for one row.
struct Camera {
    std::string root;

    std::string path(const std::string& rel) const { return root + "/" + rel; }
    void image(const std::string& bytes) const { write_file(root + kImage, bytes); }
    void add_line(const std::string& rel, const std::string& line) const {
        write_file(path(rel), read_file(path(rel)) + line + "\n");
    }
    void fail(int mtd, const std::string& request) const {
        add_line("dev/mtd" + std::to_string(mtd) + ".conf", "fail=" + request);
    }
    // Keeps the lines of a camera file that do not hold text (from their first byte when
    // at_start).
    void drop_lines(const std::string& rel, const std::string& text, bool at_start) const {
        const std::string old = read_file(path(rel));
        std::string kept;
        for (size_t at = 0; at < old.size();) {
            size_t end = old.find('\n', at);
            end = end == std::string::npos ? old.size() : end + 1;
            const std::string line = old.substr(at, end - at);
            const size_t found = line.find(text);
            if (found == std::string::npos || (at_start && found != 0)) {
                kept += line;
            }
            at = end;
        }
        write_file(path(rel), kept);
    }
    void drop_mtd_line(const std::string& name) const {
        drop_lines("proc/mtd", "\"" + name + "\"", false);
    }
    // Replaces the data area of an environment copy (device 1 or 2) and gives it a good CRC
    // over the new bytes, keeping its flag byte.
    void env_data(int mtd, std::string data) const {
        data.resize(kEnvDataCapacity, '\0');
        std::string dev = read_file(path("dev/mtd" + std::to_string(mtd)));
        dev.replace(kEnvDataOffset, kEnvDataCapacity, data);
        std::string crc(4, '\0');
        set_le32_at(crc, 0, crc32_update(0, data.data(), data.size()));
        dev.replace(0, 4, crc);
        write_file(path("dev/mtd" + std::to_string(mtd)), dev);
    }
    std::string env_entries(int mtd) const {
        const std::string dev = read_file(path("dev/mtd" + std::to_string(mtd)));
        return dev.substr(kEnvDataOffset,
                          dev.find(std::string(2, '\0'), kEnvDataOffset) + 1 - kEnvDataOffset);
    }
    void flip_env_crc(int mtd) const {
        std::string dev = read_file(path("dev/mtd" + std::to_string(mtd)));
        dev[0] = char(dev[0] ^ 0x01);
        write_file(path("dev/mtd" + std::to_string(mtd)), dev);
    }
};

// What `camera-sim boot` finds instead of a slot: no copy with a good CRC, or boot texts
// without slot digits (the default environment).
constexpr int kNoEnvironment = 0;
constexpr int kNoSlotDigit = -1;

struct Row {
    std::string name{};
    std::function<void(const Camera&)> setup{};
    std::vector<std::string> args{};
    int status = 0;
    // The result log's code and message; none: no log may be written.
    std::optional<std::pair<int, std::string>> log{};
    std::vector<std::string> err{};   // texts standard error holds, in this order
    std::vector<std::string> out{};   // texts standard output holds, in this order
    std::set<std::string> changes{};  // camera files the run may change (the log is added)
    int boots = 1;  // slot `camera-sim boot` starts, or kNoEnvironment, kNoSlotDigit
    std::function<void(const Camera&)> check{};
};

// Every file of the camera except the simulator's own journal and counters.
std::map<std::string, std::string> snapshot(const std::string& root) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) {
            continue;
        }
        std::string rel = fs::relative(e.path(), root).string();
        if (rel == "sim/events" || rel == "sim/stats" || rel == "sim/clock") {
            continue;
        }
        files[rel] = read_file(e.path().string());
    }
    return files;
}

// The entries of an environment copy and whether its CRC is good, from its device bytes.
std::pair<bool, std::vector<std::string>> entries_of(const std::string& device_bytes) {
    const std::string file = testing_support::make_temp_dir() + "/copy";
    write_file(file, device_bytes);
    const testing_support::EnvCopy copy = testing_support::read_env_copy(file);
    return {copy.crc_good, copy.entries};
}

std::string log_bytes(int code, const std::string& message) {
    std::string field1 = std::to_string(code) + "\n";
    field1.resize(256, '\0');
    std::string field2 = message.substr(0, 255);
    field2.resize(256, '\0');
    return field1 + field2;
}

bool holds_in_order(const std::string& text, const std::vector<std::string>& parts) {
    size_t at = 0;
    for (const std::string& part : parts) {
        at = text.find(part, at);
        if (at == std::string::npos) {
            return false;
        }
        at += part.size();
    }
    return true;
}

void run_row(const Row& row) {
    SCOPED_TRACE(row.name);
    Camera cam{testing_support::make_temp_dir() + "/camera"};
    ASSERT_EQ(camera_init(cam.root, CameraOptions{}), 0);
    cam.image(images().good);
    if (row.setup) {
        row.setup(cam);
    }
    const auto before = snapshot(cam.root);

    const RunResult r = testing_support::update_sim(cam.root, row.args);
    EXPECT_EQ(r.status, row.status) << r.err;
    EXPECT_TRUE(holds_in_order(r.err, row.err)) << "stderr:\n" << r.err;
    EXPECT_TRUE(holds_in_order(r.out, row.out)) << "stdout:\n" << r.out;

    std::set<std::string> may_change = row.changes;
    const bool logged = testing_support::file_exists(cam.path(kLog));
    if (row.log) {
        may_change.insert(kLog);
        const std::string& m = row.log->second;
        EXPECT_TRUE(logged);
        if (logged) {
            EXPECT_EQ(read_file(cam.path(kLog)), log_bytes(row.log->first, m));
        }
        // The result log's message is echoed to standard error last.
        EXPECT_TRUE(r.err.size() >= m.size() &&
                    r.err.compare(r.err.size() - m.size(), m.size(), m) == 0)
            << "stderr:\n"
            << r.err;
    } else {
        EXPECT_FALSE(logged) << read_file(cam.path(kLog)).substr(256);
    }
    // The gate stores the product code again on every run (a save of both copies with
    // new flag bytes): there the copies must keep their entries and good CRCs.
    const bool gate_runs = std::count(row.args.begin(), row.args.end(), "-u") +
                               std::count(row.args.begin(), row.args.end(), "-a") >
                           0;
    const auto after = snapshot(cam.root);
    for (const auto& [rel, bytes] : after) {
        auto was = before.find(rel);
        if (may_change.count(rel) != 0) {
            continue;
        }
        if (gate_runs && (rel == "dev/mtd1" || rel == "dev/mtd2")) {
            EXPECT_TRUE(entries_of(bytes) == entries_of(was->second)) << rel << " changed";
            continue;
        }
        EXPECT_TRUE(was != before.end() && was->second == bytes) << rel << " changed";
    }
    for (const auto& [rel, bytes] : before) {
        EXPECT_TRUE(after.count(rel) == 1) << rel << " removed";
    }

    // The camera is powered on again with its flash working.
    for (int mtd = 0; mtd < kPartitionCount; ++mtd) {
        cam.drop_lines("dev/mtd" + std::to_string(mtd) + ".conf", "fail=", true);
    }
    const RunResult boot =
        testing_support::run({testing_support::camera_sim_exe(), "boot", cam.root});
    if (row.boots == kNoEnvironment) {
        EXPECT_EQ(boot.status, 4) << boot.out << boot.err;
    } else if (row.boots == kNoSlotDigit) {
        EXPECT_EQ(boot.status, 5) << boot.out << boot.err;
    } else {
        const std::string n = std::to_string(row.boots);
        EXPECT_EQ(boot.status, 0) << boot.err;
        EXPECT_EQ(boot.out, "boot: kernel ker" + n + " rootfs fs" + n + "\n");
    }
    if (row.check) {
        row.check(cam);
    }
}

// ---------------------------------------------------------------------------------------
// Images

const std::set<std::string> kUpdated = {"dev/mtd1", "dev/mtd2", "dev/mtd4", "dev/mtd6", kConfig};
const std::pair<int, std::string> kVerifyFailed = {-2, "verify update firmware faild!\n"};
const std::pair<int, std::string> kGateReadFailed = {-1, "read output imager\n"};
const std::pair<int, std::string> kSuccess = {0, "update success!\n"};

std::function<void(const Camera&)> with_image(std::function<void(std::string&)> edit,
                                              const std::string* base = nullptr) {
    return [edit, base](const Camera& cam) {
        std::string bytes = base != nullptr ? *base : images().good;
        edit(bytes);
        cam.image(bytes);
    };
}

std::vector<Row> image_rows() {
    const std::string& good = images().good;
    std::vector<Row> rows;
    rows.push_back({.name = "empty image",
                    .setup = with_image([](std::string& b) { b.clear(); }),
                    .args = {"-u"},
                    .status = 255,
                    .log = kGateReadFailed,
                    .err = {"read output imager\n: "}});
    rows.push_back({.name = "image of 2047 bytes",
                    .setup = with_image([](std::string& b) { b.resize(2047); }),
                    .args = {"-a"},
                    .status = 255,
                    .log = kGateReadFailed,
                    .err = {"read output imager\n: "}});
    rows.push_back({.name = "image of 2047 bytes listed",
                    .setup = with_image([](std::string& b) { b.resize(2047); }),
                    .args = {"-l"},
                    .status = 255,
                    .err = {"Bad size: \"/dev/shm/updateFM.bin\" is no valid image\n",
                            "List upfw /dev/shm/updateFM.bin infomation failed!\n"}});

    for (int index : {kCompCmd, kCompKer, kCompFs, kCompTool}) {
        const std::string c = kComponentNames[index];
        const uint32_t cut =
            entry_field(good, index, kEntryOffset) + entry_field(good, index, kEntrySize) / 2;
        rows.push_back({.name = "image cut inside " + c,
                        .setup = with_image([cut](std::string& b) { b.resize(cut); }),
                        .args = {"-u"},
                        .status = 254,
                        .log = kVerifyFailed,
                        .err = {"read output imager: ", "Verify update firmware faild!\n"}});
        rows.push_back(
            {.name = "damaged crc of " + c,
             .setup =
                 with_image([index](std::string& b) { b[entry_at(index, kEntryCrc)] ^= 0x01; }),
             .args = {"-u"},
             .status = 254,
             .log = kVerifyFailed,
             .err = {"check_img_crc " + c + " failed\n", "Verify update firmware faild!\n"}});
    }
    for (int index : {kCompBld, kCompBld2}) {
        const std::string c = kComponentNames[index];
        rows.push_back(
            {.name = "damaged crc of " + c,
             .setup = with_image([index](std::string& b) { b[entry_at(index, kEntryCrc)] ^= 0x40; },
                                 &images().with_bld),
             .args = {"-u"},
             .status = 254,
             .log = kVerifyFailed,
             .err = {"check_img_crc " + c + " failed\n", "Verify update firmware faild!\n"}});
        const std::string& bld = images().with_bld;
        const uint32_t cut =
            entry_field(bld, index, kEntryOffset) + entry_field(bld, index, kEntrySize) / 2;
        rows.push_back({.name = "image cut inside " + c,
                        .setup = with_image([cut](std::string& b) { b.resize(cut); }, &bld),
                        .args = {"-u"},
                        .status = 254,
                        .log = kVerifyFailed,
                        .err = {"read output imager: ", "Verify update firmware faild!\n"}});
    }

    // The analysis checks the CRC of the "cmd" it copied before it makes it executable: a
    // damaged one is removed, and -a fails as the CRC check of -u does.
    const uint32_t cmd_at = entry_field(good, kCompCmd, kEntryOffset);
    const std::pair<int, std::string> analysis_failed = {-2,
                                                         "Analysis /dev/shm/updateFM.bin faild!\n"};
    const auto no_updater = [](const Camera& cam) {
        EXPECT_FALSE(testing_support::file_exists(cam.path(kUpdater)));
        EXPECT_EQ(read_file(cam.path("sim/events")).find("chmod"), std::string::npos);
    };
    const std::pair<const char*, std::function<void(std::string&)>> damaged_cmd[] = {
        {"image cut inside cmd, analysed", [cmd_at](std::string& b) { b.resize(cmd_at + 1000); }},
        {"a byte of cmd changed, analysed", [cmd_at](std::string& b) { b[cmd_at + 100] ^= 0x01; }},
    };
    for (const auto& [name, edit] : damaged_cmd) {
        rows.push_back({.name = name,
                        .setup = with_image(edit),
                        .args = {"-a"},
                        .status = 254,
                        .log = analysis_failed,
                        .err = {"check_img_crc cmd failed\n"},
                        .out = {"Create file: /dev/shm/update \n"},
                        .check = no_updater});
    }

    const uint32_t end = uint32_t(good.size());
    struct Placement {
        const char* what;
        int index;
        uint32_t offset;
        uint32_t size;
    };
    const Placement placements[] = {
        {"ker past the end", kCompKer, end + 4096, 2048},
        {"fs ending past the end", kCompFs, end - 2048, 4096},
        {"fs offset and size wrapping 32 bits", kCompFs, 0xFFFFF800u, 0x1000},
        {"ker size of 2^31", kCompKer, entry_field(good, kCompKer, kEntryOffset), 0x80000000u},
        {"tool offset of 2^32 - 1", kCompTool, 0xFFFFFFFFu, 2048},
    };
    for (const Placement& p : placements) {
        rows.push_back({.name = std::string("entry of ") + p.what,
                        .setup = with_image([p](std::string& b) {
                            set_le32_at(b, entry_at(p.index, kEntryOffset), p.offset);
                            set_le32_at(b, entry_at(p.index, kEntrySize), p.size);
                        }),
                        .args = {"-u"},
                        .status = 254,
                        .log = kVerifyFailed,
                        .err = {"read output imager: ", "Verify update firmware faild!\n"}});
    }
    rows.push_back({.name = "cmd entry wrapping 32 bits, analysed",
                    .setup = with_image([](std::string& b) {
                        set_le32_at(b, entry_at(kCompCmd, kEntryOffset), 0xFFFFF800u);
                        set_le32_at(b, entry_at(kCompCmd, kEntrySize), 0x1000);
                    }),
                    .args = {"-a"},
                    .status = 254,
                    .log = {{-2, "Analysis /dev/shm/updateFM.bin faild!\n"}},
                    .err = {"check_img_crc cmd failed\n"},
                    .out = {"Create file: /dev/shm/update \n"},
                    .check = [](const Camera& cam) {
                        EXPECT_FALSE(testing_support::file_exists(cam.path(kUpdater)));
                    }});

    // Names that fill their 52 bytes: printed whole and no further.
    rows.push_back(
        {.name = "names without NUL, listed",
         .setup = with_image([](std::string& b) {
             for (int i = 0; i < kComponentCount; ++i) {
                 testing_support::set_entry_name(b, i, std::string(52, char('A' + i)));
             }
         }),
         .args = {"-l"},
         .status = 0,
         .out = {"Image info: \n", std::string(52, 'A') + ": \noffset  = 0x00000800\n",
                 std::string(52, 'B') + ": \nversion", std::string(52, 'F') + ": \nversion"}});
    rows.push_back({.name = "tool name without NUL: no configuration extracted",
                    .setup = with_image([](std::string& b) {
                        testing_support::set_entry_name(b, kCompTool,
                                                        "tool" + std::string(48, 'x'));
                    }),
                    .args = {"-u"},
                    .status = 0,
                    .log = kSuccess,
                    .changes = kUpdated,
                    .boots = 2,
                    .check = [](const Camera& cam) {
                        EXPECT_FALSE(testing_support::file_exists(cam.path(kConfig)));
                    }});
    return rows;
}

TEST(Hostile, Images) {
    if (!TESTS_CAN_SPAWN) {
        GTEST_SKIP() << NO_SPAWN_REASON;
    }
    for (const Row& row : image_rows()) {
        run_row(row);
    }
}

// ---------------------------------------------------------------------------------------
// Environments

const std::set<std::string> kEnvCopies = {"dev/mtd1", "dev/mtd2"};

// Entries of copy 2 (the current one) with a padding entry that takes the data area to its
// last byte: the end marker is the area's final byte.
std::string full_environment(const Camera& cam) {
    const std::string entries = cam.env_entries(2);  // ends with the last entry's NUL
    std::string pad = "pad=";
    pad.resize(kEnvDataCapacity - entries.size() - 2, 'p');
    return entries + pad + '\0' + '\0';
}

std::vector<Row> environment_rows() {
    std::vector<Row> rows;
    const auto both_bad = [](const Camera& cam) {
        cam.flip_env_crc(1);
        cam.flip_env_crc(2);
    };
    rows.push_back({.name = "both environment crcs bad, shown",
                    .setup = both_bad,
                    .args = {"--show"},
                    .status = 0,
                    .err = {"Warning: Bad CRC, using default environment\n"},
                    .out = {"bootdelay=5\nbaudrate=115200\n"},
                    .boots = kNoEnvironment});
    // The gate stores the product code, which saves the default environment it loaded.
    rows.push_back({.name = "both environment crcs bad, updated",
                    .setup = both_bad,
                    .args = {"-u"},
                    .status = 241,
                    .log = {{-15, "CPU not match firmware, update exit.\n"}},
                    .err = {"Warning: Bad CRC, using default environment\n",
                            "CPU not match firmware, update exit.\n: "},
                    .changes = kEnvCopies,
                    .boots = kNoSlotDigit});
    // The current copy's last entry runs to the end of the data area.
    const auto unterminated = [](const Camera& cam) {
        std::string data = cam.env_entries(2);
        data.resize(kEnvDataCapacity, 'x');
        cam.env_data(2, data);
    };
    rows.push_back({.name = "unterminated entry, set refused",
                    .setup = unterminated,
                    .args = {"--sn", "SN1"},
                    .status = 255,
                    .err = {"## Error: environment not terminated\n", "update sn faild.\n"},
                    .out = {"Usage:\n"}});
    // Lookups before the bad entry still work, so the gate passes; the first record the
    // run would store cannot be set, which the run finds before its first erase: nothing
    // is written.
    rows.push_back(
        {.name = "unterminated entry, updated",
         .setup = unterminated,
         .args = {"-u"},
         .status = 0x11,
         .log = {{0x211, "ErrCode(0x00000211) \n"}},
         .err = {"## Error: environment not terminated\n", "set firmware info  faild!\n"}});
    const auto full = [](const Camera& cam) { cam.env_data(2, full_environment(cam)); };
    rows.push_back({.name = "environment full to the last byte, set refused",
                    .setup = full,
                    .args = {"--sn", "SN1"},
                    .status = 255,
                    .err = {"Error: environment overflow, \"sn\" deleted\n", "update sn faild.\n"},
                    .out = {"Usage:\n"}});
    // The gate's store of the product code still fits (it moves to the end); the first
    // record the run would store does not, which the run finds before its first erase:
    // nothing but the gate's store is written.
    rows.push_back(
        {.name = "environment full to the last byte, updated",
         .setup = full,
         .args = {"-u"},
         .status = 0x11,
         .log = {{0x211, "ErrCode(0x00000211) \n"}},
         .err = {"Error: environment overflow, \"ker2\" deleted\n", "set firmware info  faild!\n"},
         .changes = {"dev/mtd1", "dev/mtd2"},
         .check = [](const Camera& cam) {
             for (const char* dev : {"dev/mtd1", "dev/mtd2"}) {
                 const auto copy = testing_support::read_env_copy(cam.path(dev));
                 bool found = true;
                 testing_support::env_value(copy, "ker2", &found);
                 EXPECT_FALSE(found) << dev;
                 EXPECT_EQ(copy.entries.back().substr(0, 9), "chipinfo=") << dev;
             }
         }});
    return rows;
}

TEST(Hostile, Environments) {
    if (!TESTS_CAN_SPAWN) {
        GTEST_SKIP() << NO_SPAWN_REASON;
    }
    for (const Row& row : environment_rows()) {
        run_row(row);
    }
}

// ---------------------------------------------------------------------------------------
// Command lines

struct ArgOption {
    const char* word;
    bool is_short;
};

std::vector<Row> command_line_rows() {
    std::vector<Row> rows;
    const ArgOption needs_argument[] = {
        {"-S", true},           {"-N", true},           {"-C", true},
        {"-D", true},           {"-E", true},           {"-W", true},
        {"--system", false},    {"--sn", false},        {"--cmdline", false},
        {"--bootargs", false},  {"--bootcmd", false},   {"--delay", false},
        {"--auto_boot", false}, {"--auto_dl", false},   {"--pri_addr", false},
        {"--pri_file", false},  {"--serverip", false},  {"--eth0_mac", false},
        {"--eth0_ip", false},   {"--eth0_mask", false}, {"--eth0_gw", false},
        {"--wifi0_mac", false}, {"--wifi0_ip", false},  {"--wifi0_mask", false},
        {"--wifi0_gw", false},
    };
    for (const ArgOption& o : needs_argument) {
        const std::string w = o.word;
        const std::string diagnostic =
            o.is_short ? "update: option requires an argument -- '" + w.substr(1) + "'\n"
                       : "update: option '" + w + "' requires an argument\n";
        // Placed after -u, the missing argument must also stop the update.
        rows.push_back({.name = w + " without its argument",
                        .args = {"-u", w},
                        .status = 255,
                        .err = {diagnostic + "Error: Unknow option\n"},
                        .out = {"Usage:\n"}});
    }

    const std::string long_path = "/dev/shm/" + std::string(119, 'p');  // 128 characters
    rows.push_back({.name = "image path of 128 characters",
                    .args = {"-u", long_path},
                    .status = 255,
                    .err = {"Error: image path longer than 127 characters\n"},
                    .out = {"Usage:\n"}});
    rows.push_back({.name = "image path of 127 characters",
                    .args = {"-l", long_path.substr(0, 127)},
                    .status = 255,
                    .err = {"open output imager: No such file or directory\n",
                            "List upfw " + long_path.substr(0, 127) + " infomation failed!\n"}});
    struct LongText {
        const char* option;
        const char* message;
        size_t limit;
        const char* variable;
        std::string stock;  // its value on a stock camera ("" when absent)
    };
    const LongText long_texts[] = {
        {"sn", "update sn faild.\n", 31, "bootfile", ""},
        {"pri_file", "update pri_file faild.\n", 31, "bootfile", ""},
        {"bootargs", "update bootargs failed. \n", 511, "bootargs", camera_bootargs(1)},
        {"cmdline", "update cmdline faild.\n", 511, "bootargs", camera_bootargs(1)},
        {"bootcmd", "update bootcmd failed. \n", 511, "bootcmd", camera_bootcmd(1)},
    };
    for (const LongText& t : long_texts) {
        const std::string o = t.option;
        rows.push_back({.name = "--" + o + " one character too long",
                        .args = {"--" + o, std::string(t.limit + 1, 'x'), "--sn", "after"},
                        .status = 255,
                        .err = {"Error: --" + o + " takes at most " + std::to_string(t.limit) +
                                    " characters\n",
                                t.message},
                        .out = {"Usage:\n"},
                        .changes = kEnvCopies,
                        .check = [t](const Camera& cam) {
                            // The refused text left its variable as it was; the scan went on.
                            const auto copy = testing_support::read_env_copy(cam.path("dev/mtd1"));
                            EXPECT_EQ(testing_support::env_value(copy, "sn"), "after");
                            EXPECT_EQ(testing_support::env_value(copy, t.variable), t.stock);
                        }});
    }

    // Numbers convert as the camera's 32-bit strtoul does: out of range is 4294967295.
    const auto bootdelay_is = [](const std::string& value) {
        return [value](const Camera& cam) {
            for (const char* copy : {"dev/mtd1", "dev/mtd2"}) {
                EXPECT_EQ(testing_support::env_value(testing_support::read_env_copy(cam.path(copy)),
                                                     "bootdelay"),
                          value);
            }
        };
    };
    rows.push_back({.name = "-S 4294967297",
                    .args = {"-S", "4294967297"},
                    .status = 255,
                    .err = {"Unknown fs index, please choose 1 or 2\n", "switch system faild.\n"},
                    .out = {"Usage:\n"}});
    rows.push_back({.name = "-S -1",
                    .args = {"-S", "-1"},
                    .status = 255,
                    .err = {"Unknown fs index, please choose 1 or 2\n", "switch system faild.\n"},
                    .out = {"Usage:\n"}});
    rows.push_back({.name = "-D -1",
                    .args = {"-D", "-1"},
                    .status = 0,
                    .changes = kEnvCopies,
                    .check = bootdelay_is("255")});
    rows.push_back({.name = "-D 4294967296",
                    .args = {"-D", "4294967296"},
                    .status = 0,
                    .changes = kEnvCopies,
                    .check = bootdelay_is("255")});
    rows.push_back({.name = "-D 0x1ff",
                    .args = {"-D", "0x1ff"},
                    .status = 0,
                    .changes = kEnvCopies,
                    .check = bootdelay_is("255")});

    rows.push_back({.name = "repeated --sn",
                    .args = {"--sn", "first", "--sn", "second"},
                    .status = 0,
                    .changes = kEnvCopies,
                    .check = [](const Camera& cam) {
                        const auto copy = testing_support::read_env_copy(cam.path("dev/mtd2"));
                        EXPECT_EQ(testing_support::env_value(copy, "sn"), "second");
                        EXPECT_EQ(std::count(copy.entries.begin(), copy.entries.end(), "sn=second"),
                                  1);
                    }});
    rows.push_back({.name = "repeated -u",
                    .args = {"-u", "-u", "-u"},
                    .status = 0,
                    .log = kSuccess,
                    .out = {"Begin update /dev/shm/updateFM.bin \n"},
                    .changes = kUpdated,
                    .boots = 2});
    rows.push_back(
        {.name = "repeated -S switches once per option",
         .setup = [](const Camera& cam) { testing_support::install_other_slot(cam.root); },
         .args = {"-S", "2", "-S", "1"},
         .status = 0,
         .out = {"Filesys will switch to fs2 after reboot!\n",
                 "Filesys will switch to fs1 after reboot!\n"},
         .changes = kEnvCopies});
    return rows;
}

TEST(Hostile, CommandLines) {
    if (!TESTS_CAN_SPAWN) {
        GTEST_SKIP() << NO_SPAWN_REASON;
    }
    for (const Row& row : command_line_rows()) {
        run_row(row);
    }
}

// ---------------------------------------------------------------------------------------
// A partial /proc/mtd and failing MTD requests during an update

// The log message of an update run's code, as the run control formats it.
std::pair<int, std::string> logged(int code) {
    if (code == 0) {
        return kSuccess;
    }
    if (code == -15) {
        return {code, "CPU not match firmware, update exit.\n"};
    }
    char text[64];
    snprintf(text, sizeof text, "ErrCode(0x%08x) \n", unsigned(code));
    return {code, text};
}

// What the run reports after the device's own message, for the codes that have a text.
std::string closing_message(int code) {
    if ((code & 0xFF) == 0x11) {
        return "set firmware info  faild!\n";
    }
    if (code == 18) {
        return "set boot args  faild!\n";
    }
    if (code == -15) {
        return "CPU not match firmware, update exit.\n";
    }
    return "";
}

struct MtdFault {
    int mtd;
    std::string request;  // the `fail` entry of ROOT/dev/mtdN.conf
    int code;             // the run's result code
    std::string message;  // the failing request's report
    std::set<std::string> changes;
    int boots;
    bool with_bld = false;
};

Row fault_row(const MtdFault& f) {
    Row row;
    row.name = "mtd" + std::to_string(f.mtd) + " failing " + f.request;
    row.setup = [f](const Camera& cam) {
        if (f.with_bld) {
            cam.image(images().with_bld);
        }
        cam.fail(f.mtd, f.request);
    };
    row.args = {"-u"};
    row.status = f.code & 0xFF;
    row.log = logged(f.code);
    row.err = {f.message};
    if (!closing_message(f.code).empty()) {
        row.err.push_back(closing_message(f.code));
    }
    row.changes = f.changes;
    row.boots = f.boots;
    return row;
}

std::vector<Row> mtd_rows() {
    const std::string eio = ": Input/output error\n";
    const std::string open_flash = "open flash" + eio;
    // Written or partly written: the kernel partition; then its record, both copies.
    const std::set<std::string> ker = {"dev/mtd4", kConfig};
    const std::set<std::string> ker_recorded = {"dev/mtd4", "dev/mtd1", "dev/mtd2", kConfig};
    const std::set<std::string> fs_too = {"dev/mtd4", "dev/mtd6", "dev/mtd1", "dev/mtd2", kConfig};
    const std::set<std::string> config = {kConfig};

    std::vector<MtdFault> faults = {
        // The writer and the read-back on the kernel partition of slot 2.
        {4, "open", 0xa02, open_flash, config, 1},
        {4, "open_rw", 0xa02, open_flash, config, 1},
        {4, "getinfo", 0xa03, "MEMGETINFO" + eio, config, 1},
        {4, "erase", 0xa01, "Fail on erase mtd device!\n", config, 1},
        // The checks before the first erase open the partition and ask for every block's
        // state: a failure there writes nothing.
        {4, "badblock", 0xa08, "ioctl get bad block" + eio, config, 1},
        {4, "write", 0xa0a, "Pwrite file to mtd fail.\n", ker, 1},
        {4, "write@2", 0xa0a, "Pwrite file to mtd fail.\n", ker, 1},
        // The read-back's requests, after those of the checks and of the writer (ker2 has
        // four blocks; the kernel fills part of the first).
        {4, "open@3", 0x202, open_flash, ker, 1},
        {4, "open_rw@3", 0x202, open_flash, ker, 1},
        {4, "getinfo@3", 0x203, "MEMGETINFO" + eio, ker, 1},
        {4, "badblock@6", 0x208, "ioctl get bad block" + eio, ker, 1},
        {4, "read", 0x20c, "pread mtd" + eio, ker, 1},
        {4, "read@2", 0x20c, "pread mtd" + eio, ker, 1},
        // Requests whose result the writer ignores, or that it never makes.
        {4, "close", 0, "", kUpdated, 2},
        {4, "unlock", 0, "", kUpdated, 2},
        {4, "lock", 0, "", kUpdated, 2},
        // The file system of slot 2, after the kernel was written and recorded.
        {6, "open", 0xc02, open_flash, config, 1},
        {6, "erase", 0xc01, "Fail on erase mtd device!\n", ker_recorded, 1},
        {6, "write", 0xc0a, "Pwrite file to mtd fail.\n", fs_too, 1},
        {6, "read", 0x40c, "pread mtd" + eio, fs_too, 1},
        // The boot loader, when the image carries one of the installed memory variant.
        {0, "open", 0x902, open_flash, {}, 1, true},
        {0, "erase", 0x901, "Fail on erase mtd device!\n", {}, 1, true},
        {0, "write", 0x90a, "Pwrite file to mtd fail.\n", {"dev/mtd0"}, 1, true},
        {0, "read", 0x10c, "pread mtd" + eio, {"dev/mtd0"}, 1, true},
    };
    for (int mtd : {1, 2}) {
        const std::string node = "/dev/mtd" + std::to_string(mtd);
        // The flash lock of the command opens /dev/mtd1 before the environment's load.
        const auto open_at = [mtd](int n) {
            return "open@" + std::to_string(mtd == 1 ? n + 1 : n);
        };
        const std::vector<MtdFault> env = {
            // At the load: no environment, so the gate finds no CPU code to match.
            {mtd, open_at(1), -15, "Can't open " + node + eio, {}, 1},
            {mtd, "getinfo", -15, "Cannot get MTD information" + eio, {}, 1},
            {mtd, "badblock", -15, "Cannot read bad block mark" + eio, {}, 1},
            {mtd, "read", -15, "Read error on " + node + eio, {}, 1},
            {mtd, "close", -15, "I/O error on " + node + eio, {}, 1},
            // From the gate's store of the product code, or from the kernel's record on.
            {mtd, open_at(2), 0x211, "Can't open " + node + eio, ker_recorded, 1},
            {mtd, "open_rw", 0x211, "Can't open " + node + eio, ker_recorded, 1},
            {mtd, "badblock@3", 0x211, "Cannot read bad block mark" + eio, ker_recorded, 1},
            {mtd, "read@3", 0x211, "Read error on " + node + eio, ker_recorded, 1},
            {mtd, "erase", 0x211, "MTD erase error on " + node + eio, ker_recorded, 1},
            {mtd, "write", 0x211, "Write error on " + node + eio, ker_recorded, 1},
            // The file system's record.
            {mtd, open_at(4), 0x411, "Can't open " + node + eio, fs_too, 1},
            // The final save of the boot texts.
            {mtd, open_at(5), 18, "Can't open " + node + eio, kUpdated, 1},
            // The fourth write is the final save's: on mtd1, the copy written first,
            // which leaves mtd2 (the copy the camera boots) untouched with the old boot
            // texts; on mtd2, the copy written last, after mtd1 was saved whole with the
            // new ones. A failing close comes after both copies were written and read
            // back: the boot loader takes the new texts. The slot they name is written
            // and verified whole.
            {mtd, "write@4", 18, "Write error on " + node + eio, kUpdated, mtd == 1 ? 1 : 2},
            {mtd, "close@5", 18, "I/O error on " + node + eio, kUpdated, 2},
            // Region locks, whose results the store ignores.
            {mtd, "unlock", 0, "", kUpdated, 2},
            {mtd, "lock", 0, "", kUpdated, 2},
        };
        faults.insert(faults.end(), env.begin(), env.end());
    }
    std::vector<Row> rows;
    for (const MtdFault& f : faults) {
        rows.push_back(fault_row(f));
    }

    // The flash lock's open of /dev/mtd1 fails: the command goes on to the environment's
    // load, which fails on the same device and reports it, as without the lock.
    rows.push_back(fault_row({1, "open@1", -15, "Can't open /dev/mtd1" + eio, {}, 1}));
    rows.push_back({.name = "mtd1 failing every open, a setter",
                    .setup = [](const Camera& cam) { cam.fail(1, "open"); },
                    .args = {"--sn", "X"},
                    .status = 255,
                    .err = {"Can't open /dev/mtd1" + eio, "update sn faild.\n"}});

    // Partitions missing from /proc/mtd have the node "/dev/", which no writer can open.
    const std::string no_node = "open flash: Is a directory\n";
    rows.push_back({.name = "/proc/mtd without ker2",
                    .setup = [](const Camera& cam) { cam.drop_mtd_line("ker2"); },
                    .args = {"-u"},
                    .status = 2,
                    .log = logged(0xa02),
                    .err = {no_node},
                    .changes = config});
    rows.push_back({.name = "/proc/mtd without fs2",
                    .setup = [](const Camera& cam) { cam.drop_mtd_line("fs2"); },
                    .args = {"-u"},
                    .status = 2,
                    .log = logged(0xc02),
                    .err = {no_node},
                    .changes = config});
    rows.push_back({.name = "/proc/mtd without uboot, image with a boot loader",
                    .setup =
                        [](const Camera& cam) {
                            cam.image(images().with_bld);
                            cam.drop_mtd_line("uboot");
                        },
                    .args = {"-u"},
                    .status = 2,
                    .log = logged(0x902),
                    .err = {no_node}});
    rows.push_back({.name = "empty /proc/mtd",
                    .setup = [](const Camera& cam) { write_file(cam.path("proc/mtd"), ""); },
                    .args = {"-u"},
                    .status = 2,
                    .log = logged(0xa02),
                    .err = {no_node},
                    .changes = config});
    rows.push_back(
        {.name = "/proc/mtd without the partitions the update does not write",
         .setup =
             [](const Camera& cam) {
                 for (const char* name : {"uboot", "env1", "env2", "ker1", "fs1", "cfg"}) {
                     cam.drop_mtd_line(name);
                 }
             },
         .args = {"-u"},
         .status = 0,
         .log = kSuccess,
         .changes = kUpdated,
         .boots = 2});
    return rows;
}

TEST(Hostile, MtdFailuresAndPartialMtdTable) {
    if (!TESTS_CAN_SPAWN) {
        GTEST_SKIP() << NO_SPAWN_REASON;
    }
    for (const Row& row : mtd_rows()) {
        run_row(row);
    }
}

// Every request, on each device an update uses, fails in turn from its first occurrence
// on (REQ@N for N = 1, 2, 3, 4, 8, 16, ... until the run no longer makes that many and
// succeeds). Whatever the
// failure, the run logs a code and exits with it, touches only the partitions of the slot
// it installs, the boot loader and the environment, and the camera boots the old slot;
// only a failed final save of the boot texts may leave a copy that boots the new one.
TEST(Hostile, EveryMtdRequestFailingInTurn) {
    if (!TESTS_CAN_SPAWN) {
        GTEST_SKIP() << NO_SPAWN_REASON;
    }
    const char* requests[] = {"open", "open_rw", "getinfo", "badblock", "unlock",
                              "lock", "erase",   "read",    "write",    "close"};
    const std::set<std::string> may_change = {"dev/mtd0", "dev/mtd1", "dev/mtd2", "dev/mtd4",
                                              "dev/mtd6", kConfig,    kLog};
    int runs = 0;
    for (int mtd : {0, 1, 2, 4, 6}) {
        for (const char* request : requests) {
            // Past the fourth, occurrences double: a boot loader is 64 pages long.
            for (int n = 1;; n = n < 4 ? n + 1 : 2 * n) {
                const std::string entry = std::string(request) + "@" + std::to_string(n);
                SCOPED_TRACE("mtd" + std::to_string(mtd) + " failing " + entry);
                ASSERT_LE(n, 1024) << "the run never got past the failures";
                Camera cam{testing_support::make_temp_dir() + "/camera"};
                ASSERT_EQ(camera_init(cam.root, CameraOptions{}), 0);
                cam.image(mtd == 0 ? images().with_bld : images().good);
                cam.fail(mtd, entry);
                const auto before = snapshot(cam.root);
                const RunResult r = testing_support::run({testing_support::update_sim_exe(), "-u"},
                                                         {{"UPDATE_SIM_ROOT", cam.root}});
                ++runs;
                ASSERT_TRUE(testing_support::file_exists(cam.path(kLog))) << r.err;
                const std::string log = read_file(cam.path(kLog));
                const int code = std::stoi(log.substr(0, 256));
                EXPECT_EQ(r.status, code & 0xFF) << r.err;
                EXPECT_EQ(log, log_bytes(code, logged(code).second));
                for (const auto& [rel, bytes] : snapshot(cam.root)) {
                    if (may_change.count(rel) == 0) {
                        EXPECT_TRUE(before.count(rel) == 1 && before.at(rel) == bytes)
                            << rel << " changed";
                    }
                }
                cam.drop_lines("dev/mtd" + std::to_string(mtd) + ".conf", "fail=", true);
                const RunResult boot =
                    testing_support::run({testing_support::camera_sim_exe(), "boot", cam.root});
                EXPECT_EQ(boot.status, 0) << boot.err;
                if (code == 0) {
                    EXPECT_EQ(boot.out, "boot: kernel ker2 rootfs fs2\n");
                    break;
                }
                if (code != 18) {
                    EXPECT_EQ(boot.out, "boot: kernel ker1 rootfs fs1\n") << r.err;
                }
            }
        }
    }
    EXPECT_GT(runs, 50);
}

}  // namespace
