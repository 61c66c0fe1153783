// Boot counting, end to end on update-sim and camera-sim: an update on a camera whose
// environment holds "bootlimit" starts a trial, the simulated boot loader counts the
// boots of the trial and falls back to the old slot past the limit, --commit ends the
// trial; a camera without "bootlimit" gets the environments it got before boot counting.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "env/env.h"
#include "sim/camera/camera.h"
#include "sim/sim.h"
#include "support/camera.h"
#include "support/image.h"
#include "support/run.h"

namespace {

using testing_support::RunResult;
using testing_support::update_sim;

using testing_support::make_camera;

std::string read(const std::string& root, const std::string& rel) {
    return testing_support::read_file(root + "/" + rel);
}

void place_image(const std::string& root) {
    std::string image = testing_support::make_image(testing_support::make_temp_dir());
    testing_support::write_file(root + "/dev/shm/updateFM.bin", testing_support::read_file(image));
}

// The variables of the copy the boot loader takes, as camera-sim env prints them.
std::map<std::string, std::string> variables(const std::string& root) {
    RunResult r = testing_support::run({testing_support::camera_sim_exe(), "env", root});
    std::map<std::string, std::string> vars;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        size_t eq = line.find('=');
        if (line.rfind("copy", 0) != 0 && eq != std::string::npos) {
            vars[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return vars;
}

std::string variable(const std::string& root, const std::string& name) {
    auto vars = variables(root);
    auto it = vars.find(name);
    return it == vars.end() ? "<none>" : it->second;
}

// The bytes the last update-sim run wrote to the first environment device (sim/stats).
uint64_t written_to_mtd1(const std::string& root) {
    std::istringstream stats(read(root, "sim/stats"));
    std::string line;
    while (std::getline(stats, line)) {
        if (line.rfind("/dev/mtd1 ", 0) == 0) {
            return std::stoull(line.substr(line.find("written=") + 8));
        }
    }
    return 0;
}

// Sets a variable as the boot loader would have (a test's own edit, through the store).
void set_variable(const std::string& root, const char* name, const char* value) {
    sim::set_root(root);
    ASSERT_EQ(hs_env_load(), 0);
    ASSERT_EQ(hs_setenv(name, value), 0);
    hs_env_free();
}

// A camera whose boot loader counts boots (bootlimit 3, or as limit says), updated into
// slot 2 by -u: the trial of slot 2 has begun, slot 1 still runs.
std::string camera_on_trial(const char* limit = "3") {
    CameraOptions o;
    o.set = {{"bootlimit", limit}};
    std::string root = make_camera(o);
    place_image(root);
    RunResult r = update_sim(root, {"-u"});
    EXPECT_EQ(r.status, 0) << r.err;
    return root;
}

// Stands for a start of the camera that reached userspace in slot: the kernel's command
// line names it. (camera-sim boot would also count the boot.)
void running(const std::string& root, int slot) {
    testing_support::write_file(root + "/proc/cmdline", camera_bootargs(slot) + "\n");
}

const std::string kStockFallback =
    "setenv bootargs " + camera_bootargs(1) + "; " + camera_bootcmd(1);

// The CRC-32 of both environment devices, as "mtd1 mtd2" in hexadecimal.
std::string env_crcs(const std::string& root) {
    char text[32];
    std::string a = read(root, "dev/mtd1"), b = read(root, "dev/mtd2");
    snprintf(text, sizeof text, "%08x %08x", unsigned(crc32_update(0, a.data(), a.size())),
             unsigned(crc32_update(0, b.data(), b.size())));
    return text;
}

// Without "bootlimit" every command leaves the environment devices as they were before
// boot counting existed: these are the bytes that code wrote.
TEST(BootCounting, WithoutBootlimitTheEnvironmentsAreThoseOfBefore) {
    SKIP_UNLESS_SPAWN();
    std::string root = make_camera();
    place_image(root);
    struct {
        std::vector<std::string> args;
        const char* crcs;
    } steps[] = {
        {{"-u"}, "cdb72a56 b14039f8"},
        {{"--next-slot", "1"}, "2a437cad f800556b"},
        {{"-S", "2"}, "6303103e 1ff40390"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.args[0]);
        RunResult r = update_sim(root, s.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(env_crcs(root), s.crcs);
    }
}

TEST(BootCounting, UpdateStartsATrialInItsFinalSave) {
    SKIP_UNLESS_SPAWN();
    std::string plain = make_camera();
    place_image(plain);
    ASSERT_EQ(update_sim(plain, {"-u"}).status, 0);
    std::string root = camera_on_trial();
    EXPECT_EQ(variable(root, "upgrade_available"), "1");
    EXPECT_EQ(variable(root, "bootcount"), "0");
    EXPECT_EQ(variable(root, "altbootcmd"), kStockFallback);
    EXPECT_EQ(variable(root, "bootargs"), camera_bootargs(2));
    EXPECT_EQ(variable(root, "bootcmd"), camera_bootcmd(2));
    // As many environment writes as without boot counting: no save of its own.
    EXPECT_EQ(written_to_mtd1(root), written_to_mtd1(plain));
    for (const char* name : {"upgrade_available", "bootcount", "altbootcmd"}) {
        EXPECT_EQ(variable(plain, name), "<none>") << name;
    }
}

// The fallback starts the slot that ran the update with the boot arguments it had,
// including the " ip=" parameter the update drops from the new ones.
TEST(BootCounting, FallbackKeepsTheOldBootArguments) {
    SKIP_UNLESS_SPAWN();
    const std::string args = camera_bootargs(1) + " ip=10.0.0.5 quiet";
    CameraOptions o;
    o.set = {{"bootlimit", "3"}, {"bootargs", args}};
    std::string root = make_camera(o);
    place_image(root);
    RunResult r = update_sim(root, {"-u"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(variable(root, "altbootcmd"), "setenv bootargs " + args + "; " + camera_bootcmd(1));

    // Boot arguments that the boot loader's command parser would change are refused by
    // the final save: the camera keeps starting the old slot.
    o.set = {{"bootlimit", "3"}, {"bootargs", camera_bootargs(1) + " init=/bin/sh;reboot"}};
    root = make_camera(o);
    place_image(root);
    r = update_sim(root, {"-u"});
    EXPECT_EQ(r.status, 18);
    EXPECT_NE(r.err.find("Error: bootargs holds one of ;'\"$\\, which the fallback command "
                         "cannot carry\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(variable(root, "bootcmd"), camera_bootcmd(1));
    EXPECT_EQ(variable(root, "upgrade_available"), "<none>");
}

TEST(BootCounting, CommitEndsTheTrialOfTheRunningSlot) {
    SKIP_UNLESS_SPAWN();
    struct {
        const char* name;
        bool trial;
        int running;            // slot /proc/cmdline names
        const char* bootcount;  // set before --commit; nullptr: as it is
        int status;
        std::string out, err;
        int next_slot;
        const char* upgrade_available;
        bool env_changed;
    } cases[] = {
        {"no trial", false, 1, nullptr, 0, "", "", 1, "<none>", false},
        {"the slot on trial runs", true, 2, "2", 0, "", "", 2, "0", true},
        {"the slot on trial has not been started", true, 1, nullptr, 255, "",
         "Error: the slot on trial is not running (slot 1 is): nothing committed\n"
         "commit failed.\n",
         2, "1", false},
        {"the boot loader fell back", true, 1, "4", 0,
         "Slot 2 on trial did not come up: slot 1 is kept\n", "", 1, "0", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string root;
        if (c.trial) {
            root = camera_on_trial();
        } else {
            CameraOptions o;
            o.set = {{"bootlimit", "3"}};
            root = make_camera(o);
        }
        running(root, c.running);
        if (c.bootcount != nullptr) {
            set_variable(root, "bootcount", c.bootcount);
        }
        std::string before = env_crcs(root);
        RunResult r = update_sim(root, {"--commit"});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out.substr(0, c.out.size()), c.out);
        EXPECT_NE(env_crcs(root) == before, c.env_changed);
        EXPECT_EQ(variable(root, "upgrade_available"), c.upgrade_available);
        EXPECT_EQ(variable(root, "bootcmd"), camera_bootcmd(c.next_slot));
        EXPECT_EQ(variable(root, "bootargs"), camera_bootargs(c.next_slot));
        if (c.env_changed) {
            EXPECT_EQ(variable(root, "bootcount"), "0");
        }
    }
}

// While a trial is open, -u would write the slot the trial falls back to (or build the
// fallback from texts that are no longer the running slot's): -u and --check refuse before
// anything is written, with a status of their own, until --commit (or -S, --next-slot)
// ends the trial.
TEST(BootCounting, NoUpdateWhileATrialIsOpen) {
    SKIP_UNLESS_SPAWN();
    const std::string message =
        "Error: a boot trial is open (upgrade_available=1, not committed): end it with "
        "--commit, or choose the slot with -S or --next-slot, before an update: nothing "
        "written\n";
    const std::string log_text = "boot trial open: run --commit first!\n";
    struct {
        const char* name;
        int running;  // the slot /proc/cmdline names
        std::vector<std::string> args;
        bool logged;
    } cases[] = {
        {"-u, the slot on trial running", 2, {"-u"}, true},
        {"--check, the slot on trial running", 2, {"--check"}, false},
        {"-a -u, the slot on trial running", 2, {"-a", "-u"}, true},
        {"-u before the restart into the trial", 1, {"-u"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string root = camera_on_trial();
        running(root, c.running);
        std::filesystem::remove(root + "/mnt/nand/upfw.log");
        std::filesystem::remove(root + "/mnt/nand/riz2/FYI_config.bin");
        const std::vector<std::string> before = testing_support::partition_bytes(root);
        RunResult r = update_sim(root, c.args);
        EXPECT_EQ(r.status, 235);
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        EXPECT_EQ(testing_support::changed_partitions(root, before), "");
        EXPECT_FALSE(std::filesystem::exists(root + "/dev/shm/update"));
        EXPECT_EQ(std::filesystem::exists(root + "/mnt/nand/upfw.log"), c.logged);
        if (c.logged) {
            EXPECT_EQ(read(root, "mnt/nand/upfw.log").substr(256, log_text.size()), log_text);
        }
    }
    // Once the trial is committed the next update goes ahead.
    std::string root = camera_on_trial();
    running(root, 2);
    ASSERT_EQ(update_sim(root, {"--commit"}).status, 0);
    place_image(root);
    RunResult r = update_sim(root, {"-u"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(variable(root, "bootcmd"), camera_bootcmd(1));
}

// A slot chosen by hand ends the trial in the same save as the texts.
TEST(BootCounting, SwitchEndsTheTrial) {
    SKIP_UNLESS_SPAWN();
    for (const char* option : {"-S", "--next-slot"}) {
        SCOPED_TRACE(option);
        std::string root = camera_on_trial();
        RunResult r = update_sim(root, {option, "1"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(variable(root, "upgrade_available"), "0");
        EXPECT_EQ(variable(root, "bootcount"), "0");
        EXPECT_EQ(variable(root, "bootcmd"), camera_bootcmd(1));
        EXPECT_EQ(written_to_mtd1(root), kEnvBlockSize)
            << "one save: the block of each copy written once";
    }
}

TEST(BootCounting, StatusShowsTheTrial) {
    SKIP_UNLESS_SPAWN();
    CameraOptions o;
    o.set = {{"bootlimit", "3"}};
    std::string root = make_camera(o);
    auto counting_lines = [&] {
        std::string out = update_sim(root, {"--status"}).out;
        size_t from = out.find("bootlimit="), to = out.find("product_code=");
        return from == std::string::npos ? out : out.substr(from, to - from);
    };
    EXPECT_EQ(counting_lines(), "bootlimit=3\nbootcount=\ntrial=no\n");
    place_image(root);
    ASSERT_EQ(update_sim(root, {"-u"}).status, 0);
    EXPECT_EQ(counting_lines(), "bootlimit=3\nbootcount=0\ntrial=yes\n");
    running(root, 2);
    ASSERT_EQ(update_sim(root, {"--commit"}).status, 0);
    EXPECT_EQ(counting_lines(), "bootlimit=3\nbootcount=0\ntrial=no\n");
}

// camera-sim boot: one start of the camera; --fail when it does not reach userspace.
RunResult boot(const std::string& root, bool fail = false,
               const std::map<std::string, std::string>& env = {}) {
    std::vector<std::string> argv = {testing_support::camera_sim_exe(), "boot"};
    if (fail) {
        argv.push_back("--fail");
    }
    argv.push_back(root);
    return testing_support::run(argv, env);
}

const char kStopped[] = "boot: the system stops before userspace\n";

// A limit of 0, or one that is not a decimal number, means that the boot loader does not
// count: -u starts no trial, and a trial left open by hand is neither counted nor fallen
// back from by camera-sim.
TEST(BootCounting, ALimitOfZeroOrNotANumberMeansNoCounting) {
    SKIP_UNLESS_SPAWN();
    for (const char* limit :
         {"0", "00", "", "three", "3x", "-1", " 3", "0x3", "4294967296", "0004294967296"}) {
        SCOPED_TRACE(std::string("bootlimit=\"") + limit + "\"");
        CameraOptions o;
        o.set = {{"bootlimit", limit}};
        std::string root = make_camera(o);
        place_image(root);
        RunResult r = update_sim(root, {"-u"});
        EXPECT_EQ(r.status, 0) << r.err;
        for (const char* name : {"upgrade_available", "bootcount", "altbootcmd"}) {
            EXPECT_EQ(variable(root, name), "<none>") << name;
        }
        std::string status = update_sim(root, {"--status"}).out;
        EXPECT_EQ(status.find("trial="), std::string::npos) << status;

        set_variable(root, "upgrade_available", "1");
        set_variable(root, "altbootcmd", kStockFallback.c_str());
        const std::string crcs = env_crcs(root);
        for (int n = 0; n < 3; ++n) {
            RunResult b = boot(root);
            EXPECT_EQ(b.status, 0) << b.err;
            EXPECT_EQ(b.out, "boot: kernel ker2 rootfs fs2\n");
        }
        EXPECT_EQ(env_crcs(root), crcs) << "no count saved";

        // The leftover upgrade_available=1 is no trial: --commit writes nothing, and
        // --check and -u run.
        RunResult c = update_sim(root, {"--commit"});
        EXPECT_EQ(c.status, 0) << c.err;
        EXPECT_EQ(c.out + c.err, "");
        EXPECT_EQ(env_crcs(root), crcs) << "--commit without counting";
        RunResult check = update_sim(root, {"--check"});
        EXPECT_EQ(check.status, 0) << check.err;
        place_image(root);
        RunResult u = update_sim(root, {"-u"});
        EXPECT_EQ(u.status, 0) << u.err;
        EXPECT_EQ(boot(root).out, "boot: kernel ker1 rootfs fs1\n");
    }
}

void three_failed_starts(const char* limit);

TEST(BootCounting, ThreeFailedStartsThenTheOldSlotWithItsOldTexts) {
    SKIP_UNLESS_SPAWN();
    // Leading zeros are digits of the same number, to the tool and the boot loader alike.
    for (const char* limit : {"3", "00000000003"}) {
        SCOPED_TRACE(std::string("bootlimit=") + limit);
        three_failed_starts(limit);
    }
}

void three_failed_starts(const char* limit) {
    std::string root = camera_on_trial(limit);
    ASSERT_EQ(variable(root, "upgrade_available"), "1");
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE("start " + std::to_string(n));
        RunResult b = boot(root, true);
        EXPECT_EQ(b.status, 0) << b.err;
        EXPECT_EQ(b.out, "boot: bootcount " + std::to_string(n) +
                             " of bootlimit 3\nboot: kernel ker2 rootfs fs2\n" + kStopped);
        EXPECT_EQ(variable(root, "bootcount"), std::to_string(n));
    }
    RunResult b = boot(root);
    EXPECT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(b.out,
              "boot: bootcount 4 exceeds bootlimit 3: altbootcmd\n"
              "boot: kernel ker1 rootfs fs1\n");
    EXPECT_EQ(read(root, "proc/cmdline"), camera_bootargs(1) + "\n");
    // --status names the slot every start now takes, not the one the boot texts name.
    std::string status = update_sim(root, {"--status"}).out;
    EXPECT_NE(status.find("running_slot=1\nnext_slot=1\nbootlimit=" + std::string(limit) +
                          "\nbootcount=4\ntrial=yes\n"),
              std::string::npos)
        << status;

    // The old slot's init commits: the running slot is kept and counting ends.
    RunResult c = update_sim(root, {"--commit"});
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(c.out, "Slot 2 on trial did not come up: slot 1 is kept\n");
    std::string crcs = env_crcs(root);
    EXPECT_EQ(boot(root).out, "boot: kernel ker1 rootfs fs1\n");
    EXPECT_EQ(env_crcs(root), crcs) << "no count without a trial";
}

// The slot the trial falls back to is kept as the fallback starts it: its boot arguments
// and command from altbootcmd, the " ip=" parameter that -u dropped from the new slot's
// included. So do -S and --next-slot to that slot, before the restart into the trial or
// after the fallback.
TEST(BootCounting, TheKeptSlotBootsAsTheFallbackStartedIt) {
    SKIP_UNLESS_SPAWN();
    const std::string args = camera_bootargs(1) + " ip=10.0.0.5:::::eth0 quiet";
    struct {
        const char* name;
        bool fell_back;  // three failed starts of slot 2, then the fallback's start
        std::vector<std::string> args;
        std::string out;
        bool committed = false;  // slot 2 started and committed before the switch
    } cases[] = {
        {"--commit after the fallback",
         true,
         {"--commit"},
         "Slot 2 on trial did not come up: slot 1 is kept\n"},
        {"--next-slot 1 after the fallback", true, {"--next-slot", "1"}, ""},
        {"-S 1 after the fallback",
         true,
         {"-S", "1"},
         "\tFilesys will switch to fs1 after reboot!\n"},
        {"--next-slot 1 before the restart", false, {"--next-slot", "1"}, ""},
        // After the commit altbootcmd is stale: the switch edits the current texts, which
        // -u left without the " ip=" parameter.
        {"-S 1 after the commit",
         false,
         {"-S", "1"},
         "\tFilesys will switch to fs1 after reboot!\n",
         true},
        {"--next-slot 1 after the commit", false, {"--next-slot", "1"}, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CameraOptions o;
        o.set = {{"bootlimit", "3"}, {"bootargs", args}};
        std::string root = make_camera(o);
        testing_support::write_file(root + "/proc/cmdline", args + "\n");
        place_image(root);
        ASSERT_EQ(update_sim(root, {"-u"}).status, 0);
        ASSERT_EQ(variable(root, "bootargs").find(" ip="), std::string::npos);
        if (c.fell_back) {
            for (int n = 0; n < 3; ++n) {
                ASSERT_EQ(boot(root, true).status, 0);
            }
            ASSERT_EQ(boot(root).out,
                      "boot: bootcount 4 exceeds bootlimit 3: altbootcmd\n"
                      "boot: kernel ker1 rootfs fs1\n");
            ASSERT_EQ(read(root, "proc/cmdline"), args + "\n");
        }
        const std::string want = c.committed ? camera_bootargs(1) + " quiet" : args;
        if (c.committed) {
            ASSERT_EQ(boot(root).status, 0);
            ASSERT_EQ(update_sim(root, {"--commit"}).status, 0);
            ASSERT_NE(variable(root, "altbootcmd").find(args), std::string::npos);
        }
        RunResult r = update_sim(root, c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(variable(root, "bootargs"), want);
        EXPECT_EQ(variable(root, "bootcmd"), camera_bootcmd(1));
        EXPECT_EQ(variable(root, "upgrade_available"), "0");
        EXPECT_EQ(boot(root).out, "boot: kernel ker1 rootfs fs1\n");
        EXPECT_EQ(read(root, "proc/cmdline"), want + "\n");
    }
}

TEST(BootCounting, AfterTheCommitEveryStartTakesTheNewSlotWithoutCounting) {
    SKIP_UNLESS_SPAWN();
    std::string root = camera_on_trial();
    EXPECT_EQ(boot(root).out, "boot: bootcount 1 of bootlimit 3\nboot: kernel ker2 rootfs fs2\n");
    RunResult c = update_sim(root, {"--commit"});
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(c.out + c.err, "");
    std::string crcs = env_crcs(root);
    for (int n = 0; n < 5; ++n) {
        RunResult b = boot(root, n % 2 == 0);
        EXPECT_EQ(b.out,
                  std::string("boot: kernel ker2 rootfs fs2\n") + (n % 2 == 0 ? kStopped : ""));
    }
    EXPECT_EQ(env_crcs(root), crcs);
}

// A copy of the camera at root in a fresh folder.
std::string copy_camera(const std::string& root) {
    std::string copy = testing_support::make_temp_dir() + "/camera";
    std::filesystem::copy(root, copy, std::filesystem::copy_options::recursive);
    return copy;
}

// Cuts `run` at every flash change in turn, each time on a copy of base, and boots the
// camera it leaves: the start must succeed in `slot`. Returns the number of cut points.
int cut_everywhere(const std::string& base, int slot,
                   const std::function<RunResult(const std::string&, const std::string&)>& run) {
    int cuts = 0;
    for (int k = 1; k < 100000; ++k) {
        std::string root = copy_camera(base);
        RunResult r = run(root, std::to_string(k));
        if (r.status != 128 + 9) {
            EXPECT_EQ(r.status, 0) << "cut " << k << ": " << r.err;
            break;
        }
        ++cuts;
        RunResult b = boot(root);
        std::string expected =
            "boot: kernel ker" + std::to_string(slot) + " rootfs fs" + std::to_string(slot) + "\n";
        if (b.status != 0 || b.out.find(expected) == std::string::npos) {
            ADD_FAILURE() << "cut " << k << ": " << b.out << b.err;
            break;
        }
    }
    return cuts;
}

// --status's next_slot is the slot the next start takes, at every count of a trial: the
// boot loader raises the count, then compares it with the limit, so from a count equal
// to the limit on the next start falls back.
TEST(BootCounting, NextSlotIsTheSlotTheNextStartTakesAtEveryCount) {
    SKIP_UNLESS_SPAWN();
    const std::string base = camera_on_trial();
    for (int count = 0; count <= 4; ++count) {
        SCOPED_TRACE("bootcount " + std::to_string(count));
        std::string root = copy_camera(base);
        set_variable(root, "bootcount", std::to_string(count).c_str());
        const std::string status = update_sim(root, {"--status"}).out;
        const int next = count < 3 ? 2 : 1;
        EXPECT_NE(status.find("next_slot=" + std::to_string(next) + "\n"), std::string::npos)
            << status;
        RunResult b = boot(root);
        EXPECT_EQ(b.status, 0) << b.err;
        EXPECT_NE(b.out.find("boot: kernel ker" + std::to_string(next) + " rootfs fs" +
                             std::to_string(next) + "\n"),
                  std::string::npos)
            << b.out;
    }
}

TEST(BootCounting, PowerCutsDuringTheCountingStartsAndTheCommit) {
    SKIP_UNLESS_SPAWN();
    std::string base = camera_on_trial();
    // Each of the four starts of the trial, the ones before it done whole. A cut start
    // leaves the count as it was, so the next start counts it again: the first three
    // still take slot 2, the fourth falls back to slot 1.
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE("start " + std::to_string(n));
        int cuts =
            cut_everywhere(base, n <= 3 ? 2 : 1, [](const std::string& root, const std::string& k) {
                return boot(root, true, {{"UPDATE_SIM_POWERCUT", k}});
            });
        EXPECT_GT(cuts, 0);
        RecordProperty("cut_points_start_" + std::to_string(n), cuts);
        ASSERT_EQ(boot(base, true).status, 0);
    }
    // The commit, after one start that reached userspace.
    base = camera_on_trial();
    ASSERT_EQ(boot(base).status, 0);
    int cuts = cut_everywhere(base, 2, [](const std::string& root, const std::string& k) {
        return testing_support::update_sim(root, {"--commit"}, {{"UPDATE_SIM_POWERCUT", k}});
    });
    EXPECT_GT(cuts, 0);
    RecordProperty("cut_points_commit", cuts);
}

}  // namespace
