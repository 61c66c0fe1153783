// One fault of an environment copy's flash (a request that fails, a grown bad block, cells
// that read back flipped), then the sets and the complete update that follow, each run
// uncut and cut by a power loss at every one of its flash changes. Whatever the cut, the
// boot loader finds a valid environment; what a run reported as saved is what boots, and
// what a run did not set is as it was.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "env/env.h"
#include "sim/camera/camera.h"
#include "sim/sim.h"
#include "support/camera.h"
#include "support/image.h"
#include "support/run.h"

namespace {

namespace fs = std::filesystem;
using testing_support::RunResult;

constexpr int kKilled = 128 + 9;  // the status of a run the power cut ended
constexpr const char* kNone = "<none>";

// The variables of the copy the boot loader takes.
using Vars = std::map<std::string, std::string>;

struct Boot {
    int status = -1;
    int slot = 0;  // 1 or 2 when both texts name it
    Vars vars;
    std::string out;
};

// What `camera-sim boot` and `camera-sim env` find on the camera in root.
Boot boot(const std::string& root) {
    Boot b;
    const RunResult r = testing_support::run_main(camera_sim_main, "camera-sim", {"boot", root});
    b.status = r.status;
    b.out = r.out + r.err;
    if (r.status == 0) {
        b.slot = r.out == "boot: kernel ker1 rootfs fs1\n"   ? 1
                 : r.out == "boot: kernel ker2 rootfs fs2\n" ? 2
                                                             : 0;
    }
    std::istringstream env(
        testing_support::run_main(camera_sim_main, "camera-sim", {"env", root}).out);
    std::string line;
    while (std::getline(env, line)) {
        const size_t eq = line.find('=');
        if (line.rfind("copy", 0) != 0 && eq != std::string::npos) {
            b.vars[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return b;
}

std::string value(const Vars& vars, const std::string& name) {
    auto it = vars.find(name);
    return it == vars.end() ? kNone : it->second;
}

struct Step {
    std::vector<std::string> args;  // of update-sim
    Vars saved{};                   // what boots once the run exited with 0
    Vars always{};                  // what boots after the run, whatever its status
};

// The sets and the update every fault is followed by: two runs of one save each, then an
// update, which saves four times (the product code, two records, the boot texts).
const std::vector<Step> kSetsThenUpdate = {
    {{"--sn", "SN-1"}, {{"sn", "SN-1"}}},
    {{"-D", "3"}, {{"bootdelay", "3"}}},
    {{"-u"}},
};

struct Row {
    std::string name;
    int mtd = 0;           // the device of the fault; 0: none
    std::string key, val;  // its line in ROOT/dev/mtdN.conf
    std::vector<Step> steps = kSetsThenUpdate;
    std::function<void(const std::string& root)> setup{};  // further camera preparation
};

void copy_camera(const std::string& from, const std::string& to) {
    fs::remove_all(to);
    fs::copy(from, to, fs::copy_options::recursive);
}

RunResult update_sim(const std::string& root, const Step& step, uint64_t cut) {
    std::map<std::string, std::string> env;
    if (cut != 0) {
        env["UPDATE_SIM_POWERCUT"] = std::to_string(cut);
    }
    return testing_support::update_sim(root, step.args, env);
}

// The camera after each step of an uncut chain: its folder, the run's status, its boot.
struct Chain {
    std::vector<std::string> roots;  // [0] is the camera before the first step
    std::vector<int> status;         // per step
    std::vector<Boot> boots;         // [0] before the first step
};

Chain run_chain(const std::string& base, const std::string& start, const std::vector<Step>& steps) {
    Chain c;
    c.roots.push_back(start);
    c.boots.push_back(boot(start));
    for (size_t s = 0; s < steps.size(); ++s) {
        const std::string root = base + "-after" + std::to_string(s + 1);
        copy_camera(c.roots.back(), root);
        c.status.push_back(update_sim(root, steps[s], 0).status);
        c.roots.push_back(root);
        c.boots.push_back(boot(root));
    }
    return c;
}

// What a boot after a cut in step s (0-based) of the faulty chain must show: a slot, and
// every variable as before the step, or as the step leaves it with the fault or without.
std::string judge_cut(const Boot& got, const Chain& faulty, const Chain& healthy, size_t s) {
    if (got.status != 0 || got.slot == 0) {
        return "boot exits " + std::to_string(got.status) + ": " + got.out;
    }
    const Vars& before = faulty.boots[s].vars;
    const Vars& after = faulty.boots[s + 1].vars;
    const Vars& wanted = healthy.boots[s + 1].vars;
    if (got.slot == 2 && (value(got.vars, "ker2") != value(wanted, "ker2") ||
                          value(got.vars, "fs2") != value(wanted, "fs2"))) {
        return "slot 2 boots without the new records";
    }
    std::set<std::string> names;
    for (const Vars* vars : {&before, &after, &wanted, &got.vars, &healthy.boots[s].vars}) {
        for (const auto& [name, v] : *vars) {
            names.insert(name);
        }
    }
    for (const std::string& name : names) {
        const std::string now = value(got.vars, name);
        const bool set_here = value(before, name) != value(after, name) ||
                              value(healthy.boots[s].vars, name) != value(wanted, name);
        if (now == value(before, name) ||
            (set_here && (now == value(after, name) || now == value(wanted, name)))) {
            continue;
        }
        return name + " boots as \"" + now + "\", before the run \"" + value(before, name) + "\"";
    }
    return "";
}

class EnvFaults : public testing::TestWithParam<Row> {};

TEST_P(EnvFaults, EveryCutOfTheRunsThatFollowBootsWhatWasSaved) {
    if (!TESTS_CAN_SPAWN) {
        GTEST_SKIP() << NO_SPAWN_REASON;
    }
    const Row& row = GetParam();
    const std::string base = testing_support::make_temp_dir();
    const std::string healthy_root = base + "/healthy";
    ASSERT_EQ(camera_init(healthy_root, CameraOptions{}), 0);
    sim::set_root(healthy_root);
    testing_support::write_camera_file(
        "/dev/shm/updateFM.bin", testing_support::read_file(testing_support::make_image(base)));
    // The copies program in pages of 64 KiB instead of 2 KiB: a copy write is 4 erased
    // blocks and 8 pages instead of 256, and every kind of cut point stays (each erase,
    // each page of the copy, each page of the half of the block the copy keeps).
    for (int mtd : {1, 2}) {
        testing_support::set_device_conf(mtd, "writesize", "65536");
    }
    if (row.setup) {
        row.setup(healthy_root);
    }
    const std::string faulty_root = base + "/faulty";
    copy_camera(healthy_root, faulty_root);
    if (row.mtd != 0) {
        sim::set_root(faulty_root);
        testing_support::set_device_conf(row.mtd, row.key, row.val);
    }

    const Chain healthy = run_chain(base + "/h", healthy_root, row.steps);
    const Chain faulty = run_chain(base + "/f", faulty_root, row.steps);
    ASSERT_EQ(faulty.boots[0].status, 0) << faulty.boots[0].out;
    for (size_t s = 0; s < row.steps.size(); ++s) {
        SCOPED_TRACE("after step " + std::to_string(s + 1));
        const Boot& b = faulty.boots[s + 1];
        EXPECT_EQ(b.status, 0) << b.out;
        const Step& step = row.steps[s];
        if (faulty.status[s] == 0) {
            for (const auto& [name, v] : step.saved) {
                EXPECT_EQ(value(b.vars, name), v) << name;
            }
            if (step.args == std::vector<std::string>{"-u"}) {
                EXPECT_EQ(b.slot, 2);
            }
        }
        for (const auto& [name, v] : step.always) {
            EXPECT_EQ(value(b.vars, name), v) << name;
        }
        EXPECT_EQ(judge_cut(b, faulty, healthy, s), "");
    }

    int cut_runs = 0;
    int problems = 0;
    const std::string work = base + "/work";
    for (size_t s = 0; s < row.steps.size(); ++s) {
        for (uint64_t k = 1;; ++k) {
            copy_camera(faulty.roots[s], work);
            const RunResult r = update_sim(work, row.steps[s], k);
            if (r.status != kKilled) {
                EXPECT_EQ(r.status, faulty.status[s]) << "step " << s + 1 << " cut " << k;
                break;
            }
            ++cut_runs;
            const std::string problem = judge_cut(boot(work), faulty, healthy, s);
            if (!problem.empty() && ++problems <= 5) {
                ADD_FAILURE() << "step " << s + 1 << " cut at flash change " << k << ": "
                              << problem;
            }
        }
    }
    EXPECT_EQ(problems, 0);
    std::string statuses;
    for (int st : faulty.status) {
        statuses += " " + std::to_string(st);
    }
    printf("env fault %s: %d cut runs, statuses of the runs:%s\n", row.name.c_str(), cut_runs,
           statuses.c_str());
    RecordProperty("cut_runs", cut_runs);
}

// An environment with 40 bytes free: room for "bootdelay=5", not for longer boot arguments.
void fill_environment(const std::string& root) {
    sim::set_root(root);
    ASSERT_EQ(hs_env_load(), 0);
    size_t end = 0;
    env::for_each(
        [](const char*, size_t len, void* context) { *static_cast<size_t*>(context) += len + 1; },
        &end);
    const std::string filler(kEnvDataCapacity - 40 - end - 8, 'f');  // "filler=", its NUL
    ASSERT_EQ(hs_setenv("filler", filler.c_str()), 0);
    hs_env_free();
}

std::vector<Row> rows() {
    std::vector<Row> out;
    for (int mtd : {1, 2}) {
        const std::string env = "env" + std::to_string(mtd) + " ";
        out.push_back({env + "fail=write@1", mtd, "fail", "write@1"});
        out.push_back({env + "fail=write@2", mtd, "fail", "write@2"});
        // Each set writes a copy once: this fails only the update's fourth save, that of
        // the boot texts (after the product code's and the two records').
        out.push_back({env + "fail=write@4", mtd, "fail", "write@4"});
        out.push_back({env + "fail=erase", mtd, "fail", "erase"});
        // The last of the copy's four blocks: the erase of the first three succeeds.
        out.push_back({env + "bad block", mtd, "bad", "3"});
        out.push_back({env + "weak cells", mtd, "weak", "1000,200000"});
    }
    const std::string old_args = camera_bootargs(1);
    Row full;
    full.name = "full environment";
    full.steps = {{{"--bootargs", old_args + " " + std::string(60, 'x'), "-D", "5"},
                   {},
                   {{"bootargs", old_args}, {"bootdelay", "5"}}},
                  {{"-u"}}};
    full.setup = fill_environment;
    out.push_back(full);
    return out;
}

void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

INSTANTIATE_TEST_SUITE_P(Faults, EnvFaults, testing::ValuesIn(rows()),
                         [](const testing::TestParamInfo<Row>& param) {
                             std::string name;
                             for (char c : param.param.name) {
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

}  // namespace
