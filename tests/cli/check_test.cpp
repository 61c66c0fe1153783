// The dry run (--check): the update run up to its first erase, writing nothing, with the
// status -u gives at that point. Each case checks --check on a camera against a snapshot
// of every file of the camera folder, then runs -u on the same camera for its status.
//
// The simulator's own records of the process are left out of the snapshot: ROOT/sim/clock
// and ROOT/sim/stats are rewritten at every exit, and ROOT/sim/events journals the
// commands run. What they record is checked instead: the stats show no byte written and
// no block erased on any device, and the journal no command that changes the camera.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "sim/camera/camera.h"
#include "support/image.h"
#include "support/run.h"

namespace ts = testing_support;
namespace fs = std::filesystem;

namespace {

constexpr VersionWord kNewVersion = 0x2b070051;
constexpr DateWord kNewDate = (2024u << 16) | (2u << 8) | 1u;
constexpr DateWord kOldDate = (2023u << 16) | (6u << 8) | 1u;

// Every entry of the camera folder: a file's bytes, a folder's or a link's kind.
std::map<std::string, std::string> snapshot(const std::string& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).string();
        if (name == "sim/clock" || name == "sim/stats" || name == "sim/events") {
            continue;
        }
        if (entry.is_symlink()) {
            files[name] = "link " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            files[name] = "folder";
        } else {
            files[name] = ts::read_file(entry.path().string());
        }
    }
    return files;
}

struct Case {
    const char* what;
    CameraOptions camera;
    DateWord date;
    void (*damage)(const std::string& image);
    int status;  // -u's, low 8 bits
    size_t fs_size = 200000;
};

ts::RunResult run_update(const std::string& root, const std::string& option) {
    return ts::update_sim(root, {option});
}

TEST(Check, WritesNoByteAndExitsWithTheStatusOfTheUpdate) {
    SKIP_UNLESS_SPAWN();
    CameraOptions from_eeprom;
    from_eeprom.no_chipinfo = true;
    from_eeprom.eeprom = "QZ700K1200PB000R0000T00000000000";
    const Case cases[] = {
        {"an accepted image", {}, kNewDate, nullptr, 0},
        // The gate reads the product code from the EEPROM and stores it: -u saves it.
        {"an accepted image, the product code not yet stored", from_eeprom, kNewDate, nullptr, 0},
        {"an image older than the running one", {}, kOldDate, nullptr, 240},
        {"a damaged CRC",
         {},
         kNewDate,
         [](const std::string& image) { ts::flip_crc_byte(image, kCompFs); },
         254},
        // Larger than fs2 (1 MiB): refused before the first erase with the writer's code.
        {"a file system larger than its partition", {}, kNewDate, nullptr, 7, 2 << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string root = ts::make_temp_dir() + "/camera";
        ASSERT_EQ(camera_init(root, c.camera), 0);
        const std::string image = root + "/dev/shm/updateFM.bin";
        ts::write_file(
            image, ts::build_image(ts::make_temp_dir(),
                                   {{kCompCmd, ts::pattern_bytes(3000, 1), kNewVersion, c.date},
                                    {kCompKer, ts::pattern_bytes(100000, 2), kNewVersion, c.date},
                                    {kCompFs, ts::pattern_bytes(c.fs_size, 3), kNewVersion, c.date},
                                    {kCompTool, ts::pattern_bytes(500, 4), kNewVersion, 0}}));
        if (c.damage != nullptr) {
            c.damage(image);
        }
        // An earlier run's result log stays as it is.
        ts::write_file(root + "/mnt/nand/upfw.log", "earlier");
        const std::string events_before = ts::read_file(root + "/sim/events");
        const auto before = snapshot(root);

        const ts::RunResult check = run_update(root, "--check");
        EXPECT_EQ(check.status, c.status) << check.err;
        EXPECT_TRUE(snapshot(root) == before);
        // A line per device used, each with nothing written and nothing erased.
        const std::string stats = ts::read_file(root + "/sim/stats");
        const auto count = [&](const std::string& what) {
            size_t n = 0;
            for (size_t at = 0; (at = stats.find(what, at)) != std::string::npos;
                 at += what.size()) {
                ++n;
            }
            return n;
        };
        EXPECT_GT(count("\n"), 0u);
        EXPECT_EQ(count(" written=0 "), count("\n")) << stats;
        EXPECT_EQ(count(" erased=0\n"), count("\n")) << stats;
        const std::string events = ts::read_file(root + "/sim/events").substr(events_before.size());
        for (const char* command : {"rm ", "chmod", "flash_erase", "reboot", "echo"}) {
            EXPECT_EQ(events.find(command), std::string::npos) << events;
        }

        const ts::RunResult update = run_update(root, "-u");
        EXPECT_EQ(update.status, c.status) << update.err;
        if (c.status == 0) {
            EXPECT_TRUE(snapshot(root) != before);
        }
    }
}

}  // namespace

namespace {

// -a and -u on the dry run's command line do not run, whatever their place; a setter on
// it still acts and saves.
TEST(Check, AnAnalysisOrUpdateBesideItDoesNotRunASetterDoes) {
    SKIP_UNLESS_SPAWN();
    const struct {
        std::vector<std::string> args;
        const char* saved_sn;  // nullptr: nothing may change
    } cases[] = {
        {{"--check", "-u"}, nullptr},
        {{"-a", "--check"}, nullptr},
        {{"--sn", "CHECKED", "--check"}, "CHECKED"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args.back());
        const std::string root = ts::make_temp_dir() + "/camera";
        ASSERT_EQ(camera_init(root, CameraOptions{}), 0);
        ts::write_file(
            root + "/dev/shm/updateFM.bin",
            ts::build_image(ts::make_temp_dir(),
                            {{kCompCmd, ts::pattern_bytes(3000, 1), kNewVersion, kNewDate},
                             {kCompKer, ts::pattern_bytes(100000, 2), kNewVersion, kNewDate},
                             {kCompFs, ts::pattern_bytes(200000, 3), kNewVersion, kNewDate}}));
        const auto before = snapshot(root);
        const ts::RunResult r = ts::update_sim(root, c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.find("Begin update"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Analysis image"), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists(root + "/dev/shm/update"));
        auto after = snapshot(root);
        if (c.saved_sn != nullptr) {
            const ts::RunResult env = ts::run({ts::camera_sim_exe(), "env", root});
            EXPECT_NE(env.out.find(std::string("sn=") + c.saved_sn + "\n"), std::string::npos)
                << env.out;
            after.erase("dev/mtd1");
            after.erase("dev/mtd2");
            auto kept = before;
            kept.erase("dev/mtd1");
            kept.erase("dev/mtd2");
            EXPECT_TRUE(after == kept);
        } else {
            EXPECT_TRUE(after == before);
        }
    }
}

}  // namespace
