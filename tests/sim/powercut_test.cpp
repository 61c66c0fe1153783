// Flash changes and the power cut that tears the change it falls into.
#include <sys/ioctl.h>

#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "platform/sys.h"
#include "sim_fixture.h"

namespace {

// These two repeat erasesize and writesize of the texts below as numbers, so they must be changed
// together. A NAND block has 8 pages of 512 bytes.
constexpr size_t kBlock = 4096;
constexpr size_t kPage = 512;
const std::string kNand = "type=nand\nerasesize=4096\nwritesize=512\noobsize=16\n";
const std::string kNor = "type=nor\nerasesize=4096\n";

// The simulated cut ends the process with SIGKILL, which cannot be caught. WTERMSIG means
// something only once WIFSIGNALED holds, hence the order.
bool killed(int status) {
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

using PowerCutTest = SimTest;

TEST_F(PowerCutTest, ChangesAreBlocksPagesAndNorPieces) {
    make_mtd(1, 4 * kBlock, kNand);
    make_mtd(2, 4 * kBlock, kNor);
    int nand = sys::open("/dev/mtd1", O_RDWR);
    int nor = sys::open("/dev/mtd2", O_RDWR);
    // Start and length in bytes: 8192 bytes are two blocks, so a single request counts as two
    // changes.
    erase_info_user two{0, 2 * kBlock};
    std::string data(10000, '\0');
    struct Step {
        const char* name;
        std::function<void()> act;
        uint64_t changes;
    } steps[] = {
        {"two blocks erased", [&] { sys::ioctl(nand, MEMERASE, &two); }, 2},
        {"three NAND pages", [&] { sys::pwrite(nand, data.data(), 3 * kPage, 0); }, 3},
        {"a refused write changes nothing", [&] { sys::pwrite(nand, data.data(), 7, 0); }, 0},
        {"10000 bytes of NOR: three pieces", [&] { sys::pwrite(nor, data.data(), 10000, 1); }, 3},
        {"a short NOR write: one piece", [&] { sys::pwrite(nor, data.data(), 1, 0); }, 1},
    };
    // The counter keeps running from step to step, so each step is measured as a difference. The
    // 7-byte write is no whole NAND page and adds nothing; 10000 bytes of NOR are more than two
    // pieces of 4096 and add three.
    for (const auto& s : steps) {
        uint64_t before = sim::flash_changes();
        s.act();
        EXPECT_EQ(sim::flash_changes() - before, s.changes) << s.name;
    }
    sys::close(nand);
    sys::close(nor);
}

TEST_F(PowerCutTest, TheCutChangeIsLeftTorn) {
    // Programming zeros over a device filled with 0xFF makes every programmed byte visible in the
    // result.
    const std::string zeros(3 * kPage, '\0');
    struct Case {
        const char* name;
        std::string conf;
        std::function<void(int fd)> act;
        // Changes are counted from 1. With cut 2 the first page is whole and the second half done:
        // 512 + 256 = 768 zero bytes. With cut 3 on NOR, 8192 bytes are whole and the last piece
        // of 1808 gets 904. The record gives the full length of the torn change, not the half that
        // was done.
        uint64_t cut;
        std::string want;    // the device afterwards, from 0xFF and 0x00 runs
        std::string record;  // ROOT/sim/powercut
    } cases[] = {
        {"second NAND page programmed in its first half", kNand,
         [&](int fd) { sys::pwrite(fd, zeros.data(), zeros.size(), 0); }, 2,
         std::string(kPage + kPage / 2, '\0') + std::string(4 * kBlock - kPage * 3 / 2, '\xff'),
         "dev=/dev/mtd1\nchange=program\noffset=512\nlength=512\nblock=0\n"},
        {"third NOR piece programmed in its first half", kNor,
         [&](int fd) {
             std::string d(10000, '\0');
             sys::pwrite(fd, d.data(), d.size(), 0);
         },
         3, std::string(8192 + 904, '\0') + std::string(4 * kBlock - 8192 - 904, '\xff'),
         "dev=/dev/mtd1\nchange=program\noffset=8192\nlength=1808\nblock=2\n"},
    };
    for (const auto& c : cases) {
        // Both cases use mtd1, so data and conf are written anew before the root is set again.
        make_mtd(1, 4 * kBlock, c.conf);
        sim::set_root(root_);
        int status = sim::run_in_child([&] {
            // Armed inside the child, so the kill takes the child and the test lives on to look at
            // the files.
            sim::arm_powercut(c.cut);
            int fd = sys::open("/dev/mtd1", O_RDWR);
            c.act(fd);
            return 0;
        });
        EXPECT_TRUE(killed(status)) << c.name << ": status " << status;
        EXPECT_EQ(get("/dev/mtd1"), c.want) << c.name;
        EXPECT_EQ(get("/sim/powercut"), c.record) << c.name;
        // Killed: no exit files.
        EXPECT_FALSE(testing_support::file_exists(host("/sim/stats"))) << c.name;
    }
}

TEST_F(PowerCutTest, EraseCutFromTheEnvironmentLeavesHalfABlock) {
    // Filled with zeros, since an erase leaves 0xFF and would not show on a blank device.
    make_mtd(4, 3 * kBlock, kNand, '\0');
    int status = sim::run_in_child([&] {
        ::setenv("UPDATE_SIM_ROOT", root_.c_str(), 1);
        ::setenv("UPDATE_SIM_POWERCUT", "2", 1);
        // Must come after both setenv calls, whose values it reads. If it fails, the child exits
        // with 99, which killed() does not accept.
        if (!sim::init_from_environment()) {
            return 99;
        }
        // Start 0 and count 0 erase the device from its first block to its end. The second block
        // is cut: 4096 + 2048 bytes are 0xFF, the other 6144 still zero.
        return sys::system("/usr/sbin/flash_erase /dev/mtd4 0 0");
    });
    EXPECT_TRUE(killed(status)) << status;
    EXPECT_EQ(get("/dev/mtd4"),
              std::string(kBlock + kBlock / 2, '\xff') + std::string(kBlock + kBlock / 2, '\0'));
    EXPECT_EQ(get("/sim/powercut"),
              "dev=/dev/mtd4\nchange=erase\noffset=4096\nlength=4096\nblock=1\n");
}

TEST_F(PowerCutTest, TheTornBlockStaysRecordedUntilItIsErased) {
    make_mtd(1, 4 * kBlock, kNand, '\0');
    make_mtd(2, 4 * kBlock, kNand, '\0');
    const std::string record = "dev=/dev/mtd1\nchange=erase\noffset=8192\nlength=4096\nblock=2\n";
    int status = sim::run_in_child([&] {
        // The first change is the erase of block 2, so this block is torn and the record names
        // offset 8192.
        sim::arm_powercut(1);
        int fd = sys::open("/dev/mtd1", O_RDWR);
        erase_info_user block2{2 * kBlock, kBlock};
        return sys::ioctl(fd, MEMERASE, &block2);
    });
    ASSERT_TRUE(killed(status)) << status;
    // A later process (the camera powered on again) finds the record and keeps it through
    // changes elsewhere: other blocks, the same block number of another device, a page
    // programmed into the torn block.
    sim::set_root(root_);
    int fd1 = sys::open("/dev/mtd1", O_RDWR);
    int fd2 = sys::open("/dev/mtd2", O_RDWR);
    erase_info_user block1{kBlock, kBlock}, block2{2 * kBlock, kBlock};
    const std::string page(kPage, '\0');
    ASSERT_EQ(sys::ioctl(fd1, MEMERASE, &block1), 0);
    ASSERT_EQ(sys::ioctl(fd2, MEMERASE, &block2), 0);
    // Offset 8192 + 2048 = 10240 is a page boundary in the torn block. Programming there succeeds
    // but does not mend the block.
    ASSERT_EQ(sys::pwrite(fd1, page.data(), page.size(), off_t(2 * kBlock + kBlock / 2)),
              ssize_t(kPage));
    EXPECT_EQ(get("/sim/powercut"), record);
    // Erased whole, the block is torn no more.
    ASSERT_EQ(sys::ioctl(fd1, MEMERASE, &block2), 0);
    EXPECT_FALSE(testing_support::file_exists(host("/sim/powercut")));
    sys::close(fd1);
    sys::close(fd2);
}

TEST_F(PowerCutTest, DisarmedOrNotReachedTheRunEnds) {
    make_mtd(1, 4 * kBlock, kNand, '\0');
    // 0 disarms the cut; 5 is one more than the four block erases the request makes, so it is
    // never reached.
    for (uint64_t cut : {0, 5}) {
        int status = sim::run_in_child([&] {
            sim::arm_powercut(cut);
            int fd = sys::open("/dev/mtd1", O_RDWR);
            erase_info_user all{0, 4 * kBlock};
            // 7 can only come from the end of the lambda after a successful erase; a refused one
            // gives 1.
            return sys::ioctl(fd, MEMERASE, &all) == 0 ? 7 : 1;
        });
        ASSERT_TRUE(WIFEXITED(status)) << cut;
        EXPECT_EQ(WEXITSTATUS(status), 7) << cut;
    }
    EXPECT_EQ(get("/dev/mtd1"), std::string(4 * kBlock, '\xff'));
}

}  // namespace
