// What lets tests stage processes that share one camera: the hooks that act at a chosen
// flash change (camera.conf's tamper= entries, the pause) and the advisory lock.
#include <sys/ioctl.h>

#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "platform/sys.h"
#include "sim_fixture.h"

namespace {

const std::string kNand = "type=nand\nerasesize=4096\nwritesize=512\noobsize=16\n";

using HooksTest = SimTest;

// Each entry acts once, right before the flash change it names, whatever it finds.
TEST_F(HooksTest, TamperEntriesActBeforeTheirChange) {
    make_mtd(1, 4 * 4096, kNand);
    put("/dev/shm/image.bin", "0123456789");
    put("/dev/shm/older.bin", "older");
    put("/sim/camera.conf",
        "tamper=2:write:/dev/shm/image.bin:3:4142, 3:rename:/dev/shm/older.bin:/dev/shm/image.bin,"
        " 3:write:/dev/shm/missing.bin:0:00\n");
    int fd = sys::open("/dev/mtd1", O_RDWR);
    ASSERT_GE(fd, 0);
    const std::string expected[] = {"0123456789", "012AB56789", "older", "older"};
    for (uint32_t block = 0; block < 4; ++block) {
        erase_info_user one{block * 4096, 4096};
        ASSERT_EQ(sys::ioctl(fd, MEMERASE, &one), 0);
        EXPECT_EQ(get("/dev/shm/image.bin"), expected[block]) << "after change " << block + 1;
    }
    sys::close(fd);
    EXPECT_EQ(get("/sim/events"),
              "tamper write:/dev/shm/image.bin:3:4142\n"
              "tamper rename:/dev/shm/older.bin:/dev/shm/image.bin\n"
              "tamper write:/dev/shm/missing.bin:0:00 failed\n");
}

// The paused process marks ROOT/sim/paused and goes on only once the file is gone.
TEST_F(HooksTest, PauseWaitsForTheMarkerToGo) {
    make_mtd(1, 2 * 4096, kNand);
    std::thread parent_side([&] {
        while (!testing_support::file_exists(host("/sim/paused"))) {
            ::usleep(1000);
        }
        // The child is stopped before its second erase: one block changed so far.
        EXPECT_EQ(get("/dev/mtd1").substr(0, 4096), std::string(4096, '\xff'));
        EXPECT_EQ(get("/dev/mtd1").substr(4096), std::string(4096, 'x'));
        ::unlink(host("/sim/paused").c_str());
    });
    put("/dev/mtd1", std::string(2 * 4096, 'x'));
    int status = sim::run_in_child([] {
        sim::arm_pause(2);
        int fd = sys::open("/dev/mtd1", O_RDWR);
        for (uint32_t block = 0; block < 2; ++block) {
            erase_info_user one{block * 4096, 4096};
            sys::ioctl(fd, MEMERASE, &one);
        }
        return 0;
    });
    parent_side.join();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(get("/dev/mtd1"), std::string(2 * 4096, '\xff'));
}

// A device's lock is the host's lock on its backing file: two opens of it contend as two
// processes would, and the lock goes with the descriptor that held it.
TEST_F(HooksTest, LocksOfADeviceContendAcrossOpens) {
    make_mtd(1, 4096, kNand);
    int first = sys::open("/dev/mtd1", O_RDONLY);
    int second = sys::open("/dev/mtd1", O_RDONLY);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    EXPECT_EQ(sys::flock(first, LOCK_EX | LOCK_NB), 0);
    errno = 0;
    EXPECT_EQ(sys::flock(second, LOCK_EX | LOCK_NB), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    int status = sim::run_in_child([] {
        int fd = sys::open("/dev/mtd1", O_RDONLY);
        return sys::flock(fd, LOCK_EX | LOCK_NB) == -1 && errno == EWOULDBLOCK ? 0 : 1;
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    sys::close(first);
    EXPECT_EQ(sys::flock(second, LOCK_EX | LOCK_NB), 0);
    sys::close(second);
}

}  // namespace
