// The shell commands the simulator carries out, and their journal.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/sys.h"
#include "sim_fixture.h"

namespace {

const std::string kMtdTable =
    "dev:    size   erasesize  name\n"
    "mtd3: 00080000 00020000 \"ker1\"\n"
    "mtd4: 00080000 00020000 \"ker2\"\n";

class CommandTest : public SimTest {
  protected:
    struct Run {
        int status;
        std::string out, err;
    };
    static Run run(const std::string& command) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int status = sys::system(command.c_str());
        return {status, testing::internal::GetCapturedStdout(),
                testing::internal::GetCapturedStderr()};
    }
};

TEST_F(CommandTest, KnownTextsAndTheShellsAnswerToOthers) {
    put("/proc/mtd", kMtdTable);
    put("/mnt/nand/upfw.log", "log");
    put("/dev/shm/update", "elf");
    struct Case {
        const char* command;
        int status;
        std::string out, err;
    } cases[] = {
        {"rm -f /mnt/nand/upfw.log", 0, "", ""},
        {"rm -f /mnt/nand/upfw.log", 0, "", ""},  // already gone: still fine
        {"chmod 777 /dev/shm/update", 0, "", ""},
        {"chmod 777 /dev/shm/none", 256, "",
         "chmod: cannot access '/dev/shm/none': No such file or directory\n"},
        {"sync", 0, "", ""},
        {"echo 3 > /proc/sys/vm/drop_caches", 0, "", ""},
        {"reboot", 0, "", ""},
        {"reboot \n\n", 0, "", ""},
        {"cat /proc/mtd ", 0, kMtdTable, ""},
        {"cat /proc/none", 256, "", "cat: /proc/none: No such file or directory\n"},
        {"cat /proc/mtd | grep ker2 \n", 0, "mtd4: 00080000 00020000 \"ker2\"\n", ""},
        {"cat /proc/mtd | grep mtd \n", 0, kMtdTable.substr(kMtdTable.find('\n') + 1), ""},
        {"cat /proc/mtd | grep fs9 \n", 256, "", ""},
        {"ls -l /", 127 << 8, "", "sh: ls -l /: not found\n"},
        {"rm -rf /", 127 << 8, "", "sh: rm -rf /: not found\n"},
    };
    std::string journal;
    for (const auto& c : cases) {
        Run r = run(c.command);
        EXPECT_EQ(r.status, c.status) << c.command;
        EXPECT_EQ(r.out, c.out) << c.command;
        EXPECT_EQ(r.err, c.err) << c.command;
        std::string trimmed = c.command;
        trimmed.erase(trimmed.find_last_not_of(" \n") + 1);
        journal += trimmed + "\n";
    }
    EXPECT_FALSE(testing_support::file_exists(host("/mnt/nand/upfw.log")));
    struct stat st;
    ASSERT_EQ(::stat(host("/dev/shm/update").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0777u);
    EXPECT_EQ(get("/sim/events"), journal);
}

TEST_F(CommandTest, OurBufferedOutputComesBeforeTheCommands) {
    put("/proc/mtd", kMtdTable);
    testing::internal::CaptureStdout();
    std::printf("before\n");
    sys::system("cat /proc/mtd ");
    std::printf("after\n");
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "before\n" + kMtdTable + "after\n");
}

TEST_F(CommandTest, FailCommandsDoNothingAndExitOne) {
    put("/sim/camera.conf", "fail_commands = rm, flash_erase,drop_caches\n");
    put("/mnt/nand/upfw.log", "log");
    make_mtd(4, 2 * 4096, "type=nand\nerasesize=4096\nwritesize=512\n", '\0');
    EXPECT_EQ(run("rm -f /mnt/nand/upfw.log").status, 256);
    EXPECT_EQ(run("/usr/sbin/flash_erase /dev/mtd4 0 0").status, 256);
    EXPECT_EQ(run("echo 3 > /proc/sys/vm/drop_caches").status, 256);
    EXPECT_EQ(run("sync").status, 0);
    EXPECT_EQ(get("/mnt/nand/upfw.log"), "log");
    EXPECT_EQ(get("/dev/mtd4"), std::string(2 * 4096, '\0'));
    EXPECT_EQ(get("/sim/events"),
              "rm -f /mnt/nand/upfw.log\n/usr/sbin/flash_erase /dev/mtd4 0 0\n"
              "echo 3 > /proc/sys/vm/drop_caches\nsync\n");
}

TEST_F(CommandTest, FlashEraseErasesTheGoodBlocks) {
    const std::string geometry = "type=nand\nerasesize=4096\nwritesize=512\nbad=1\n";
    struct Case {
        const char* name;
        std::string conf;  // empty: no device description (a plain file)
        int status;
        std::string blocks;  // per block: 'e' erased, '-' untouched
        std::string err = "";
    } cases[] = {
        {"skips the bad block", geometry, 0, "e-ee"},
        {"counted erase failure does not touch it", geometry + "fail=erase@2\n", 0, "e-ee"},
        {"plain erase failure", geometry + "fail=erase\n", 256, "----"},
        // As the camera's erase program, it stops at a block that fails to erase.
        {"a worn block stops it", geometry + "fail=erase:2\n", 256, "e-e-",
         "flash_erase: /dev/mtd4: erase at 0x2000: Input/output error\n"},
        {"not an MTD device", "", 256, "----"},
    };
    for (const auto& c : cases) {
        sim::set_root(root_);
        put("/dev/mtd4", std::string(4 * 4096, '\0'));
        ::unlink(host("/dev/mtd4.conf").c_str());
        if (!c.conf.empty()) {
            put("/dev/mtd4.conf", c.conf);
        }
        Run r = run("/usr/sbin/flash_erase /dev/mtd4 0 0");
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.out + r.err, c.err) << c.name;
        std::string content = get("/dev/mtd4");
        std::string seen;
        for (size_t b = 0; b < 4; ++b) {
            seen += content.substr(b * 4096, 4096) == std::string(4096, '\xff') ? 'e' : '-';
        }
        EXPECT_EQ(seen, c.blocks) << c.name;
        uint64_t erased = uint64_t(std::count(seen.begin(), seen.end(), 'e'));
        EXPECT_EQ(sim::flash_changes(), erased) << c.name;
        if (c.status == 0) {
            EXPECT_EQ(sim::stats()["/dev/mtd4"].erased, erased) << c.name;
        }
    }
}

TEST_F(CommandTest, PopenReadsTheOutputAndPcloseGivesTheStatus) {
    put("/proc/mtd", kMtdTable);
    put("/sim/camera.conf", "popen=fail@3\n");
    auto read_all = [](FILE* f) {
        std::string s;
        char buf[256];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
            s.append(buf, n);
        }
        return s;
    };
    errno = 4321;
    FILE* f = sys::popen("cat /proc/mtd | grep ker1 \n", "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_all(f), "mtd3: 00080000 00020000 \"ker1\"\n");
    EXPECT_EQ(sys::pclose(f), 0);
    EXPECT_EQ(errno, 4321);

    f = sys::popen("cat /proc/mtd | grep fs1 \n", "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_all(f), "");
    EXPECT_EQ(sys::pclose(f), 256);

    for (int i = 0; i < 2; ++i) {  // the third and every later one
        errno = 0;
        EXPECT_EQ(sys::popen("cat /proc/mtd ", "r"), nullptr);
        EXPECT_EQ(errno, EAGAIN);
    }
    EXPECT_EQ(get("/sim/events"), "cat /proc/mtd | grep ker1\ncat /proc/mtd | grep fs1\n");
}

}  // namespace
