// The virtual clock, the exit files and child runs.
#include <fcntl.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "platform/sys.h"
#include "sim_fixture.h"
#include "support/run.h"

namespace {

using ClockTest = SimTest;

TEST_F(ClockTest, SleepsAdvanceTheVirtualClockAndAreJournalled) {
    EXPECT_EQ(sys::sleep(3), 0u);
    EXPECT_EQ(sys::usleep(500), 0);
    EXPECT_EQ(sys::sleep(1), 0u);
    EXPECT_EQ(sim::clock_us(), 4000500u);
    EXPECT_EQ(get("/sim/events"), "sleep 3\nsleep 1\n");
    sim::write_exit_files();
    EXPECT_EQ(get("/sim/clock"), "4000500\n");
    EXPECT_EQ(get("/sim/stats"), "");
    sim::set_root(root_);
    EXPECT_EQ(sim::clock_us(), 0u);
}

TEST_F(ClockTest, ChildRunsWriteTheExitFilesOnReturnAndOnExit) {
    make_mtd(1, 8192, "type=nor\nerasesize=4096\n");
    make_mtd(2, 8192, "type=nor\nerasesize=4096\n");
    struct Case {
        const char* name;
        bool call_exit;
    } cases[] = {{"returns", false}, {"calls exit", true}};
    for (const auto& c : cases) {
        sim::set_root(root_);
        int status = sim::run_in_child([&] {
            int fd = sys::open("/dev/mtd2", O_RDWR);
            char buf[100];
            sys::pread(fd, buf, 100, 0);
            sys::pwrite(fd, buf, 10, 0);
            sys::close(sys::open("/dev/mtd1", O_RDONLY));
            sys::usleep(250);
            if (c.call_exit) {
                std::exit(3);
            }
            return 3;
        });
        ASSERT_TRUE(WIFEXITED(status)) << c.name;
        EXPECT_EQ(WEXITSTATUS(status), 3) << c.name;
        EXPECT_EQ(get("/sim/clock"), "250\n") << c.name;
        EXPECT_EQ(get("/sim/stats"),
                  "/dev/mtd1 read=0 written=0 erased=0\n"
                  "/dev/mtd2 read=100 written=10 erased=0\n")
            << c.name;
        // The parent's own state is its own.
        EXPECT_EQ(sim::clock_us(), 0u) << c.name;
        EXPECT_TRUE(sim::stats().empty()) << c.name;
    }
    // exit() in the child must not run the parent's handlers (temp folder removal).
    EXPECT_TRUE(testing_support::file_exists(root_));
}

TEST_F(ClockTest, UpdateSimWithoutACamera) {
    if (!TESTS_CAN_SPAWN) {
        GTEST_SKIP() << NO_SPAWN_REASON;
    }
    if (!testing_support::file_exists(testing_support::update_sim_exe())) {
        GTEST_SKIP() << "update-sim is not built";
    }
    std::string dir = root_ + "/nothing";
    auto r =
        testing_support::run({testing_support::update_sim_exe(), "-v"}, {{"UPDATE_SIM_ROOT", dir}});
    EXPECT_EQ(r.status, 125);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "update-sim: no simulated camera at " + dir +
                         " (create one with: camera-sim init " + dir + ")\n");
}

}  // namespace
