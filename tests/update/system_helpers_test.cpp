// Directory creation, the directory test and the page-cache drop, inside a simulated root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "update/update.h"
#include "update_fixture.h"

using namespace update_test;
using testing_support::file_exists;
using testing_support::read_file;
using testing_support::write_file;

namespace {

class SystemHelpers : public testing::Test {
  protected:
    void SetUp() override {
        root_ = testing_support::make_temp_dir();
        sim::set_root(root_);
    }
    bool host_dir(const std::string& path) {
        struct stat st;
        return ::lstat((root_ + path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    std::string root_;
};

TEST_F(SystemHelpers, MakeDirectoryPathCreatesEveryMissingLevel) {
    EXPECT_EQ(make_directory_path("/mnt/nand/riz2"), 0);
    EXPECT_TRUE(host_dir("/mnt/nand/riz2"));
    struct stat st;
    ASSERT_EQ(::stat((root_ + "/mnt/nand/riz2").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777 & ~0775u, 0u);
    // Again, and with a trailing slash: existing levels are left alone.
    write_file(root_ + "/mnt/nand/riz2/keep", "x");
    EXPECT_EQ(make_directory_path("/mnt/nand/riz2/"), 0);
    EXPECT_EQ(read_file(root_ + "/mnt/nand/riz2/keep"), "x");
}

TEST_F(SystemHelpers, MakeDirectoryPathRefusals) {
    EXPECT_EQ(make_directory_path(nullptr), -1);
    write_file(root_ + "/mnt/file", "x");
    EXPECT_EQ(make_directory_path("/mnt/file/sub"), -1);
    // A path longer than the 255 characters it is handled in is refused, not cut.
    std::string longer = "/a/" + std::string(260, 'b');
    EXPECT_EQ(make_directory_path(longer.c_str()), -1);
    EXPECT_FALSE(file_exists(root_ + "/a"));
}

TEST_F(SystemHelpers, IsDirectoryDoesNotFollowAFinalLink) {
    ASSERT_EQ(make_directory_path("/d"), 0);
    write_file(root_ + "/f", "x");
    ASSERT_EQ(::symlink("/d", (root_ + "/link").c_str()), 0);
    EXPECT_EQ(is_directory("/d"), 1);
    EXPECT_EQ(is_directory("/f"), 0);
    EXPECT_EQ(is_directory("/link"), 0);
    EXPECT_EQ(is_directory("/missing"), 0);
    EXPECT_EQ(is_directory(nullptr), 0);
}

TEST_F(SystemHelpers, DropPageCacheDropsThenSyncs) {
    Output o = capture([] { return drop_page_cache(); });
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(read_file(root_ + "/sim/events"), "echo 3 > /proc/sys/vm/drop_caches\nsync\n");

    write_file(root_ + "/sim/camera.conf", "fail_commands=drop_caches\n");
    write_file(root_ + "/sim/events", "");
    sim::set_root(root_);
    o = capture([] { return drop_page_cache(); });
    EXPECT_EQ(o.code, -1);
    EXPECT_EQ(o.err, "clean memory failed!\n");
    EXPECT_EQ(read_file(root_ + "/sim/events"), "echo 3 > /proc/sys/vm/drop_caches\n");
}

}  // namespace
