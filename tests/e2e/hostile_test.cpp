// Hostile input end to end: broken images, damaged environments, bad command lines, a
// partial /proc/mtd and MTD requests that fail during an update, each given to update-sim
// on a fresh small camera. Every row names the status, the messages and the result log
// it must get and the camera files it may change; every other file of the camera must
// keep its bytes, and `camera-sim boot` must still start the slot the row expects.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "support/env_copies.h"
#include "support/image_builder.h"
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
    void image(const std::string& bytes) const { write_file(path("dev/shm/updateFM.bin"), bytes); }
    void add_line(const std::string& rel, const std::string& line) const {
        write_file(path(rel), read_file(path(rel)) + line + "\n");
    }
    void fail(int mtd, const std::string& request) const {
        add_line("dev/mtd" + std::to_string(mtd) + ".conf", "fail=" + request);
    }
    void drop_mtd_line(const std::string& name) const {
        const std::string text = read_file(path("proc/mtd"));
        std::string kept;
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            end = end == std::string::npos ? text.size() : end + 1;
            const std::string line = text.substr(at, end - at);
            if (line.find("\"" + name + "\"") == std::string::npos) {
                kept += line;
            }
            at = end;
        }
        write_file(path("proc/mtd"), kept);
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
    int boots = 1;                    // slot `camera-sim boot` starts; 0: no valid environment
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

    std::vector<std::string> argv = {testing_support::update_sim_exe()};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    const RunResult r = testing_support::run(argv, {{"UPDATE_SIM_ROOT", cam.root}});
    EXPECT_EQ(r.status, row.status) << r.err;
    EXPECT_TRUE(holds_in_order(r.err, row.err)) << "stderr:\n" << r.err;
    EXPECT_TRUE(holds_in_order(r.out, row.out)) << "stdout:\n" << r.out;

    std::set<std::string> may_change = row.changes;
    const bool logged = testing_support::file_exists(cam.path(kLog));
    if (row.log) {
        may_change.insert(kLog);
        EXPECT_TRUE(logged);
        if (logged) {
            EXPECT_EQ(read_file(cam.path(kLog)), log_bytes(row.log->first, row.log->second));
        }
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
            EXPECT_EQ(entries_of(bytes), entries_of(was->second)) << rel << " changed";
            continue;
        }
        EXPECT_TRUE(was != before.end() && was->second == bytes) << rel << " changed";
    }
    for (const auto& [rel, bytes] : before) {
        EXPECT_TRUE(after.count(rel) == 1) << rel << " removed";
    }

    const RunResult boot =
        testing_support::run({testing_support::camera_sim_exe(), "boot", cam.root});
    if (row.boots == 0) {
        EXPECT_EQ(boot.status, 4) << boot.out << boot.err;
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
    }

    // The analysis copies what the image holds of "cmd", checking no CRC.
    const uint32_t cmd_at = entry_field(good, kCompCmd, kEntryOffset);
    const uint32_t cmd_cut = cmd_at + 1000;
    rows.push_back({.name = "image cut inside cmd, analysed",
                    .setup = with_image([cmd_cut](std::string& b) { b.resize(cmd_cut); }),
                    .args = {"-a"},
                    .status = 0,
                    .out = {"Create file: /dev/shm/update \n"},
                    .changes = {kUpdater},
                    .check = [cmd_at, cmd_cut](const Camera& cam) {
                        EXPECT_EQ(read_file(cam.path(kUpdater)),
                                  images().good.substr(cmd_at, cmd_cut - cmd_at));
                    }});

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
    rows.push_back(
        {.name = "cmd entry wrapping 32 bits, analysed",
         .setup = with_image([](std::string& b) {
             set_le32_at(b, entry_at(kCompCmd, kEntryOffset), 0xFFFFF800u);
             set_le32_at(b, entry_at(kCompCmd, kEntrySize), 0x1000);
         }),
         .args = {"-a"},
         .status = 0,
         .out = {"Create file: /dev/shm/update \n"},
         .changes = {kUpdater},
         .check = [](const Camera& cam) { EXPECT_EQ(read_file(cam.path(kUpdater)), ""); }});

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
        GTEST_SKIP() << "cannot start the built tools here";
    }
    for (const Row& row : image_rows()) {
        run_row(row);
    }
}

}  // namespace
