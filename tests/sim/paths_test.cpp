// Path rooting: absolute paths and every link stay inside the camera root.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mtd/mtd-user.h>
#include <sys/ioctl.h>

#include <cerrno>

#include "platform/sys.h"
#include "sim_fixture.h"

namespace {

using PathTest = SimTest;

TEST_F(PathTest, LinksResolveInsideTheRoot) {
    put("/etc/passwd", "camera's own\n");
    put("/data/file", "data\n");
    ASSERT_EQ(::mkdir(host("/dir").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(host("/dir/sub").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("/etc/passwd", host("/abs").c_str()), 0);
    ASSERT_EQ(::symlink("../../../../../../etc/passwd", host("/dir/sub/climb").c_str()), 0);
    ASSERT_EQ(::symlink("/data", host("/dir/datalink").c_str()), 0);
    ASSERT_EQ(::symlink("sub/../../abs", host("/dir/chain").c_str()), 0);
    struct Case {
        const char* name;
        const char* path;
        const char* resolved;  // inside the root
    } cases[] = {
        {"plain absolute path", "/data/file", "/data/file"},
        {"absolute link target is rooted again", "/abs", "/etc/passwd"},
        {"dot-dot never climbs above the root", "/dir/sub/climb", "/etc/passwd"},
        {"dot-dot in the path itself", "/../../data/./file", "/data/file"},
        {"link in the middle of the path", "/dir/datalink/file", "/data/file"},
        {"chain of relative and absolute links", "/dir/chain", "/etc/passwd"},
        {"missing file below a link", "/dir/datalink/new", "/data/new"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sim::resolve(c.path), host(c.resolved)) << c.name;
    }
    // Reading through the hostile link gives the camera's file, not the host's.
    const int fd = sys::open("/dir/sub/climb", O_RDONLY);
    ASSERT_GE(fd, 0);
    char buf[64] = {};
    EXPECT_EQ(sys::read(fd, buf, sizeof buf - 1), 13);
    sys::close(fd);
    EXPECT_STREQ(buf, "camera's own\n");
}

TEST_F(PathTest, RelativePathsAreLeftAsTheyAre) {
    EXPECT_EQ(sim::resolve("./img.bin"), "./img.bin");
    EXPECT_EQ(sim::resolve("img.bin"), "img.bin");
}

TEST_F(PathTest, WalksThatLinuxRefuses) {
    ASSERT_EQ(::symlink("/b", host("/a").c_str()), 0);
    ASSERT_EQ(::symlink("/a", host("/b").c_str()), 0);
    // A link straight to a host file: only a walk that skips the rooting could follow it.
    const std::string outside = testing_support::make_temp_dir();
    testing_support::write_file(outside + "/secret", "host's own\n");
    ASSERT_EQ(::symlink((outside + "/secret").c_str(), host("/hostlink").c_str()), 0);
    struct Case {
        const char* path;
        int err;
    } cases[] = {
        {"/a", ELOOP},
        {"/a/x", ELOOP},
        {"/nothing/../hostlink", ENOENT},
        {"/nothing/../../hostlink", ENOENT},
    };
    for (const auto& c : cases) {
        errno = 0;
        EXPECT_EQ(sys::open(c.path, O_RDONLY), -1) << c.path;
        EXPECT_EQ(errno, c.err) << c.path;
        struct stat st;
        errno = 0;
        EXPECT_EQ(sys::stat(c.path, &st), -1) << c.path;
        EXPECT_EQ(errno, c.err) << c.path;
    }
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(sys::system("cat /nothing/../hostlink"), 256);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "cat: /nothing/../hostlink: No such file or directory\n");
}

TEST_F(PathTest, FinalLinkIsNotFollowedWhereLinuxDoesNot) {
    put("/dev/shm/target", "t");
    ASSERT_EQ(::symlink("/dev/shm/target", host("/dev/shm/update").c_str()), 0);

    // The tool creates its updater exclusively and without following a planted link.
    errno = 0;
    EXPECT_EQ(sys::open("/dev/shm/update", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644), -1);
    EXPECT_EQ(errno, EEXIST);
    errno = 0;
    EXPECT_EQ(sys::open("/dev/shm/update", O_RDONLY | O_NOFOLLOW), -1);
    EXPECT_EQ(errno, ELOOP);

    struct stat st;
    ASSERT_EQ(sys::lstat("/dev/shm/update", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(sys::stat("/dev/shm/update", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));

    ASSERT_EQ(sys::unlink("/dev/shm/update"), 0);
    EXPECT_TRUE(testing_support::file_exists(host("/dev/shm/target")));
    EXPECT_FALSE(testing_support::file_exists(host("/dev/shm/update")));
}

TEST_F(PathTest, FileCallsWorkOnRootedPathsAndSetErrnoOnlyOnFailure) {
    errno = 1234;
    ASSERT_EQ(sys::mkdir("/mnt", 0755), 0);
    ASSERT_EQ(sys::mkdir("/mnt/nand", 0755), 0);
    int fd = sys::open("/mnt/nand/upfw.log", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(sys::write(fd, "abc", 3), 3);
    EXPECT_EQ(sys::pwrite(fd, "Z", 1, 1), 1);
    EXPECT_EQ(sys::close(fd), 0);
    EXPECT_EQ(sys::access("/mnt/nand/upfw.log", F_OK), 0);
    EXPECT_EQ(errno, 1234);
    EXPECT_EQ(get("/mnt/nand/upfw.log"), "aZc");

    fd = sys::open("/mnt/nand/upfw.log", O_RDONLY);
    ASSERT_GE(fd, 0);
    char buf[4] = {};
    EXPECT_EQ(sys::lseek(fd, 1, SEEK_SET), 1);
    EXPECT_EQ(sys::read(fd, buf, 3), 2);
    EXPECT_EQ(sys::pread(fd, buf, 1, 0), 1);
    EXPECT_EQ(buf[0], 'a');
    struct stat st;
    EXPECT_EQ(sys::fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, 3);
    EXPECT_EQ(sys::close(fd), 0);
    EXPECT_EQ(errno, 1234);

    EXPECT_EQ(sys::open("/mnt/nand/missing", O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(sys::mkdir("/mnt/nand", 0755), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(sys::unlink("/mnt/nand/missing"), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(sys::access("/nowhere/x", F_OK), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(PathTest, DeviceRequestsOnPlainFilesFailWithEnotty) {
    put("/dev/mtd9", std::string(4096, '\xff'));  // no .conf: a plain file
    int fd = sys::open("/dev/mtd9", O_RDWR);
    ASSERT_GE(fd, 0);
    char info[64];
    errno = 0;
    EXPECT_EQ(sys::ioctl(fd, MEMGETINFO, info), -1);
    EXPECT_EQ(errno, ENOTTY);
    errno = 0;
    EXPECT_EQ(sys::ioctl(fd, 0x0703ul, 0xA0ul), -1);  // I2C_SLAVE
    EXPECT_EQ(errno, ENOTTY);
    sys::close(fd);
    errno = 0;
    EXPECT_EQ(sys::ioctl(fd, 0x0703ul, 0xA0ul), -1);
    EXPECT_EQ(errno, EBADF);
}

}  // namespace

namespace {

// The tool runs as root on the camera: files in the root read as root's, unless
// camera.conf's owner= gives one (the file itself, not a link's target) another owner.
TEST_F(PathTest, OwnersAreRootsUnlessCameraConfNamesAnother) {
    put("/tmp/mine", "");
    put("/tmp/theirs", "");
    ASSERT_EQ(::symlink("/tmp/mine", host("/tmp/link").c_str()), 0);
    put("/sim/camera.conf", "owner=/tmp/theirs:1000, /tmp/link:1001\n");
    struct Case {
        const char* name;
        int (*query)(const char*, struct stat*);
        const char* path;
        uid_t uid;
    } cases[] = {
        {"stat of a file of the simulator's user", sys::stat, "/tmp/mine", 0},
        {"stat of a file named in owner=", sys::stat, "/tmp/theirs", 1000},
        {"lstat of a link named in owner=", sys::lstat, "/tmp/link", 1001},
        {"stat through that link reaches root's file", sys::stat, "/tmp/link", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        struct stat st {};
        ASSERT_EQ(c.query(c.path, &st), 0);
        EXPECT_EQ(st.st_uid, c.uid);
        EXPECT_EQ(st.st_gid, 0u);
    }
    int fd = sys::open("/tmp/theirs", O_RDONLY);
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(sys::fstat(fd, &st), 0);
    EXPECT_EQ(st.st_uid, 1000u);
    sys::close(fd);
}

}  // namespace
