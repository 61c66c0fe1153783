// A power cut at any flash change of a save leaves one whole environment, old or new.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include "env/env.h"
#include "env_fixture.h"
#include "sim/sim.h"

namespace env_test {
namespace {

const std::vector<std::string> kOld = {"bootargs=fs1", "bootcmd=ker1", "sn=42"};
// The set moves bootcmd to the end.
const char* const kOldText = "bootargs=fs1\nbootcmd=ker1\nsn=42\n";
const char* const kNewText = "bootargs=fs1\nsn=42\nbootcmd=ker2 bootm\n";

// Runs the set once uncut to count its flash changes, then once cut at every one of
// them. Returns the number of cut points tried.
uint64_t sweep(const std::string& type, uint8_t flag1, uint8_t flag2) {
    const Device d1{type, make_device(make_copy(kOld, flag1))};
    const Device d2{type, make_device(make_copy(kOld, flag2))};
    Camera cam(d1, d2);
    EXPECT_EQ(hs_env_load(), 0);
    const uint64_t start = sim::flash_changes();
    EXPECT_EQ(hs_setenv("bootcmd", "ker2 bootm"), 0);
    const uint64_t changes = sim::flash_changes() - start;
    hs_env_free();

    for (uint64_t k = 1; k <= changes; ++k) {
        cam.write_device(1, d1);
        cam.write_device(2, d2);
        cam.select();
        const int status = sim::run_in_child([k] {
            if (hs_env_load() != 0) {
                return 1;
            }
            sim::arm_powercut(k);
            hs_setenv("bootcmd", "ker2 bootm");
            return 2;  // not reached: the cut kills first
        });
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << type << " cut " << k;

        cam.select();
        std::string err = stderr_of([] { EXPECT_EQ(hs_env_load(), 0); });
        EXPECT_EQ(err, "") << type << " cut " << k;
        EXPECT_FALSE(env::state().default_env) << type << " cut " << k;
        const std::string printed = stdout_of([] { EXPECT_EQ(hs_printenv(), 0); });
        EXPECT_TRUE(printed == kOldText || printed == kNewText) << type << " cut " << k << ":\n"
                                                                << printed;
        hs_env_free();
    }
    return changes;
}

TEST(EnvPowerCut, NandSaveSurvivesACutAtEveryChange) {
    const uint64_t points = sweep("nand", 2, 1);
    EXPECT_EQ(points, 2u * (4 + 256));  // per copy: 4 blocks erased, 256 pages written
    RecordProperty("cut_points", int(points));
}

TEST(EnvPowerCut, NorSaveSurvivesACutAtEveryChange) {
    const uint64_t points = sweep("nor", 1, 0);
    // Per copy: 4 blocks erased, 128 pieces of 4 KiB written, the obsolete mark.
    EXPECT_EQ(points, 2u * (4 + 128 + 1));
    RecordProperty("cut_points", int(points));
}

}  // namespace
}  // namespace env_test
