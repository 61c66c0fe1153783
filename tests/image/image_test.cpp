// Header reader, listing, CRC check, extraction and analysis on a simulated camera root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "common/result_codes.h"
#include "image/image.h"
#include "platform/sys.h"
#include "sim/sim.h"
#include "support/image.h"
#include "support/run.h"

namespace ts = testing_support;
namespace fs = std::filesystem;

namespace {

// Runs the image functions on camera paths such as /dev/shm/test.bin, while the files themselves
// sit in a temporary folder handed to the simulator. A test builds an image as a byte string,
// patches header fields or data in it by offset, stores it with put_image, then calls an operation
// inside capture and compares return code and output. ExtractTest adds an open descriptor on plain
// pattern data, and AnalysisTest adds views of the extracted file. The root must be set before
// host or put_image is used, since both resolve paths through it.
constexpr const char* kImage = "/dev/shm/test.bin";
// The expected listings show this as 2024/1/15, so the month is printed without a leading zero.
constexpr DateWord kDate = make_date(2024, 1, 15);

// Standard output and standard error are kept apart, so a test can require a message on one stream
// and silence on the other.
struct Output {
    int rc;
    std::string out;
    std::string err;
};

// Both streams are redirected before fn runs and read back after it. Google Test allows one
// capture per stream at a time, so fn must not start its own. Anything fn prints goes into the
// result and not to the test log, which is why some checks add the captured text to their failure
// message.
Output capture(const std::function<int()>& fn) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int rc = fn();
    fflush(stdout);
    Output o{rc, testing::internal::GetCapturedStdout(), ""};
    o.err = testing::internal::GetCapturedStderr();
    return o;
}

// Gives each test its own camera root, so files, links and events left by one test cannot reach
// the next.
class ImageTest : public testing::Test {
  protected:
    // AFailedExtractionIsReported also calls this directly, once per case, to swap in a fresh root
    // in the middle of a test. It therefore has to work when a root is already set.
    void SetUp() override {
        root_ = ts::make_temp_dir();
        for (const char* d : {"dev/shm", "mnt/nand", "sim", "work"}) {
            fs::create_directories(root_ + "/" + d);
        }
        // Comes last, when the folders exist. From here on host resolves against this root.
        sim::set_root(root_);
    }

    // Maps a camera path to the real path below the root. Fixtures use it for plain file access
    // and std::filesystem calls, while the code under test is given the camera path itself.
    std::string host(const std::string& path) const { return sim::resolve(path); }

    // cmd 3000 bytes (padded to 4 KiB), bld absent with its version, ker 5000 bytes (6 KiB),
    // fs 2 KiB, tool and bld2 absent.
    std::string good_image() {
        // The 2048-byte header comes first and data is padded to 2048-byte pages. So cmd starts at
        // 0x800 and takes 4096 bytes, ker starts at 0x800 + 0x1000 = 0x1800 and takes 6144, and fs
        // starts at 0x1800 + 0x1800 = 0x3000. The tests below use these offsets as plain numbers
        // (2048, 6144, 2048 + 4096 + 6144), so changing a payload's length here means changing
        // them too.
        return ts::build_image(root_ + "/work", {
                                                    {kCompCmd, cmd_, 0x2b070051, kDate},
                                                    {kCompBld, "", 0x2b000105, 0},
                                                    {kCompKer, ker_, 0x2b070051, kDate},
                                                    {kCompFs, fs_, 0x2b070051, kDate},
                                                    {kCompTool, "", 0x2b070051, 0},
                                                    {kCompBld2, "", 0x2b000205, 0},
                                                });
    }

    void put_image(const std::string& bytes) { ts::write_file(host(kImage), bytes); }

    // The simulator's log of commands. Tests compare the whole text, so an extra command fails
    // them just as a missing one does.
    std::string events() const { return ts::read_file(root_ + "/sim/events"); }

    std::string root_;
    // The three payloads differ in length and in the second argument, so data taken from the wrong
    // component does not compare equal. 3000 and 5000 are not whole pages and bring in padding;
    // 2048 is exactly one page.
    std::string cmd_ = ts::pattern_bytes(3000, 1);
    std::string ker_ = ts::pattern_bytes(5000, 2);
    std::string fs_ = ts::pattern_bytes(2048, 3);
};

// Formats a value the way the listings do: eight upper-case digits with leading zeros, so 0x1a
// gives "0x0000001A". That is ten characters and a NUL, which fits the 16-byte buffer.
std::string hex8(uint32_t v) {
    char buf[16];
    snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

TEST_F(ImageTest, HeaderReaderCopiesTheFirst2048BytesWhateverTheyHold) {
    std::string img = good_image();
    put_image(img);
    UpgradeImageHeader h;
    ASSERT_EQ(image_get_header_info(image::Handle(kImage), &h), 0);
    // The length is given explicitly because the header contains NUL bytes, at which a plain C
    // string would end.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(h.raw), 2048), img.substr(0, 2048));

    // Exactly one header of zeros and no data after it. The reader accepts it, as it judges the
    // size and not the content, and the listing finds no named entry, so the heading is all that
    // is printed.
    put_image(std::string(2048, '\0'));
    Output o = capture([] { return image_list_info(image::Handle(kImage)); });
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.out, "Image info: \n");
    EXPECT_EQ(o.err, "");
}

// Every operation that opens an image reports the header reader's failures the same way.
TEST_F(ImageTest, UnreadableImagesAreRefusedWithTheReadersMessages) {
    // The word "output" in the second message appears although the image is being read. The texts
    // are compared exactly, so they must stay as they are.
    const std::string bad_size = "Bad size: \"/dev/shm/test.bin\" is no valid image\n";
    const std::string missing = "open output imager: No such file or directory\n";
    struct Case {
        const char* name;
        std::function<int(const char*)> op;
        std::string expected_out;  // printed before the image is opened
    };
    // Shared by reference with the "header" case, which needs somewhere to put its result. The
    // other operations take just the handle.
    UpgradeImageHeader h;
    const Case cases[] = {
        {"header", [&](const char* p) { return image_get_header_info(image::Handle(p), &h); }, ""},
        {"list", [](const char* p) { return image_list_info(image::Handle(p)); }, ""},
        {"check", [](const char* p) { return check_img_crc(image::Handle(p)); }, ""},
        {"analysis", [](const char* p) { return image_analysis(image::Handle(p), 0); },
         "==============name /dev/shm/test.bin=\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One byte less than a header, the largest size that must still be refused.
        ts::write_file(host(kImage), std::string(2047, '\0'));
        Output o = capture([&] { return c.op(kImage); });
        EXPECT_EQ(o.rc, -1);
        EXPECT_EQ(o.err, bad_size);
        EXPECT_EQ(o.out, c.expected_out);

        // The same operation now meets a path that does not exist, so the error comes from opening
        // the file and no longer from its size.
        fs::remove(host(kImage));
        o = capture([&] { return c.op(kImage); });
        EXPECT_EQ(o.rc, -1);
        EXPECT_EQ(o.err, missing);
        EXPECT_EQ(o.out, c.expected_out);

        // A null path has its own message, which differs from the one for a missing file.
        o = capture([&] { return c.op(nullptr); });
        EXPECT_EQ(o.rc, -1);
        EXPECT_EQ(o.err, "Please input datafile\n");
    }
}

// One fixture shows the listing's rules: details only for present entries, name and
// version for every named one, an empty name skipped, a name without NUL read as 52 bytes.
TEST_F(ImageTest, ListingShowsNamedEntriesAndDetailsOfPresentOnes) {
    std::string img = good_image();
    const std::string long_name(52, 'T');
    // The tool entry now has a 52-byte name with no terminator and a size of 2048 but offset 0.
    // Presence needs both size and offset, so the listing must print the name, cut at the field's
    // end, and the version, without the detail lines.
    ts::set_entry_name(img, kCompTool, long_name);                        // fills the field: no NUL
    ts::set_le32_at(img, ts::entry_at(kCompTool, ts::kEntrySize), 2048);  // offset stays 0
    // bld2 still carries a version, yet without a name it must leave no line at all.
    ts::set_entry_name(img, kCompBld2, "");
    put_image(img);

    Output o = capture([] { return image_list_info(image::Handle(kImage)); });
    // Takes the expected CRC from the image's own header. This test therefore checks how the field
    // is printed, not whether it matches the data; the CRC tests below do that.
    auto crc = [&](int i) { return hex8(ts::le32_at(img, ts::entry_at(i, ts::kEntryCrc))); };
    const std::string expected =
        "Image info: \n"
        "cmd: \n"
        "offset  = 0x00000800\n"
        "size    = 4 K\n"
        "addr    = 0x00000000\n"
        "flag    = 0x00000000\n"
        "date    = 2024/1/15\n"
        "crc32   = " +
        crc(kCompCmd) +
        "\n"
        "version = 43.7.0.81\n"
        "bld: \n"
        "version = 43.0.1.5\n"
        "ker: \n"
        "offset  = 0x00001800\n"
        "size    = 6 K\n"
        "addr    = 0x00000000\n"
        "flag    = 0x00000000\n"
        "date    = 2024/1/15\n"
        "crc32   = " +
        crc(kCompKer) +
        "\n"
        "version = 43.7.0.81\n"
        "fs: \n"
        "offset  = 0x00003000\n"
        "size    = 2 K\n"
        "addr    = 0x00000000\n"
        "flag    = 0x00000000\n"
        "date    = 2024/1/15\n"
        "crc32   = " +
        crc(kCompFs) +
        "\n"
        "version = 43.7.0.81\n" +
        long_name +
        ": \n"
        "version = 43.7.0.81\n";
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.out, expected);
    EXPECT_EQ(o.err, "");
}

TEST_F(ImageTest, CrcCheckPrintsAndVerifiesPresentNamedComponents) {
    std::string img = good_image();
    // A name with a size but no offset is not present: neither printed nor read.
    ts::set_le32_at(img, ts::entry_at(kCompTool, ts::kEntrySize), 2048);
    // A present entry without a name is skipped too, even with damaged data.
    ts::set_entry_name(img, kCompFs, "");
    // 2048 + 4096 + 6144 = 12288 is the first byte of fs. If the nameless entry were checked after
    // all, this flipped bit would make the call fail.
    img[2048 + 4096 + 6144] ^= 0x01;
    put_image(img);
    Output o = capture([] { return check_img_crc(image::Handle(kImage)); });
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.err, "");
    // Unlike the listing, this output gives the size in hex as well as in K.
    const std::string ker_block =
        "ker: \n"
        "offset  = 0x00001800\n"
        "size    = 0x00001800 (6 K)\n"
        "addr    = 0x00000000\n"
        "flag    = 0x00000000\n"
        "date    = 2024/1/15\n"
        "crc32   = " +
        hex8(ts::le32_at(img, ts::entry_at(kCompKer, ts::kEntryCrc))) + "\nversion = 43.7.0.81\n";
    EXPECT_NE(o.out.find(ker_block), std::string::npos) << o.out;
    // Position 0 means that no heading comes before the first component, where the listing prints
    // "Image info:".
    EXPECT_EQ(o.out.find("cmd: \n"), 0u);
    // Looks for another name line after the ker block. Finding none shows that the check went past
    // fs without printing it.
    EXPECT_EQ(o.out.find(": \n", o.out.find(ker_block) + ker_block.size()), std::string::npos);
    EXPECT_EQ(o.out.find("tool"), std::string::npos);
    // bld has a name and a version but no data, so it is left out here although the listing shows
    // it. The search covers bld2 too, whose name begins the same way.
    EXPECT_EQ(o.out.find("bld"), std::string::npos);
}

TEST_F(ImageTest, CrcCheckStopsAtTheFirstDamagedOrTruncatedComponent) {
    std::string good = good_image();

    std::string damaged = good;
    // ker starts at 6144, so this flips one bit in its 101st byte and leaves cmd before it intact.
    damaged[6144 + 100] ^= 0x01;  // inside ker
    put_image(damaged);
    Output o = capture([] { return check_img_crc(image::Handle(kImage)); });
    EXPECT_EQ(o.rc, -1);
    EXPECT_EQ(o.err, "check_img_crc ker failed\n");
    // The details of ker are printed before its data is verified, so they appear even though it
    // fails. Those of fs must not.
    EXPECT_NE(o.out.find("ker: \n"), std::string::npos);
    EXPECT_EQ(o.out.find("fs: \n"), std::string::npos);

    // A damaged CRC field is caught the same way.
    std::string bad_crc = good;
    // The data of cmd is untouched and its stored CRC is wrong. As cmd comes first, nothing of ker
    // may be printed.
    bad_crc[ts::entry_at(kCompCmd, ts::kEntryCrc)] ^= 0x10;
    put_image(bad_crc);
    o = capture([] { return check_img_crc(image::Handle(kImage)); });
    EXPECT_EQ(o.rc, -1);
    EXPECT_EQ(o.err, "check_img_crc cmd failed\n");
    EXPECT_EQ(o.out.find("ker: \n"), std::string::npos);

    // ker needs 6144 bytes from offset 6144, but 3000 are left.
    put_image(good.substr(0, 6144 + 3000));  // cut inside ker
    o = capture([] { return check_img_crc(image::Handle(kImage)); });
    EXPECT_EQ(o.rc, -1);
    // A read that meets the end of the file is no system error and sets no errno, hence the text
    // "Success" for error number 0. The return code is what tells the caller of the failure.
    EXPECT_EQ(o.err, "read output imager: Success\n");
    EXPECT_EQ(o.out.find("fs: \n"), std::string::npos);
}

class ExtractTest : public ImageTest {
  protected:
    void SetUp() override {
        ImageTest::SetUp();
        // Pattern bytes with no valid header: the copy takes a descriptor, an offset and a length,
        // and does not look at the entries.
        image_ = ts::pattern_bytes(10000, 7);
        put_image(image_);
        fd_ = sys::open(kImage, O_RDONLY);
        ASSERT_GE(fd_, 0);
    }
    // fd_ starts as -1 because this also runs when an assertion in SetUp has failed, before or at
    // the open.
    void TearDown() override { sys::close(fd_); }

    std::string image_;
    int fd_ = -1;
};

TEST_F(ExtractTest, CopiesTheRangeAndCutsALongerOldFile) {
    const char* out = "/mnt/nand/out.bin";
    ts::write_file(host(out), std::string(9000, 'X'));
    // Offset 1000 and length 3000 select bytes 1000 to 3999. The old file has 9000 bytes, so
    // without truncation 6000 stale ones would follow the copy.
    Output o = capture([&] { return image_extract_data(fd_, out, 1000, 3000); });
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.out + o.err, "");
    EXPECT_EQ(ts::read_file(host(out)), image_.substr(1000, 3000));

    // Length 0 leaves an empty file; a range past the image's end stops at the end.
    ASSERT_EQ(image_extract_data(fd_, out, 0, 0), 0);
    EXPECT_EQ(ts::read_file(host(out)), "");
    // Bytes 9000 to 9999 exist, so 1000 of the 5000 requested are written and the call still
    // returns 0.
    ASSERT_EQ(image_extract_data(fd_, "/mnt/nand/new.bin", 9000, 5000), 0);
    EXPECT_EQ(ts::read_file(host("/mnt/nand/new.bin")), image_.substr(9000));
}

TEST_F(ExtractTest, ReportsEachFailureWithItsMessage) {
    // A pipe can be opened but not positioned, which makes lseek fail with "Illegal seek".
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    // A folder's descriptor accepts the seek to 0 and fails at the read, so this reaches the step
    // after the one the pipe stops at.
    int folder = ::open(host("/mnt").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    struct Case {
        const char* name;
        int image_fd;
        const char* out;
        std::string err;
    } cases[] = {
        {"no output path", fd_, nullptr, "Please check outfile\n"},
        {"output folder missing", fd_, "/no/such/dir/out",
         "open output imager: No such file or directory\n"},
        {"image cannot seek", pipe_fds[0], "/mnt/nand/out.bin",
         "lseek input imager: Illegal seek\n"},
        {"image cannot be read", folder, "/mnt/nand/out.bin",
         "read input imager: Is a directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Output o = capture([&] { return image_extract_data(c.image_fd, c.out, 0, 10); });
        EXPECT_EQ(o.rc, -1);
        EXPECT_EQ(o.err, c.err);
        EXPECT_EQ(o.out, "");
    }
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    ::close(folder);
}

class AnalysisTest : public ImageTest {
  protected:
    std::string updater() const { return ts::read_file(host("/dev/shm/update")); }
    // Uses lstat so that a link left at the path would be reported itself and not its target. The
    // mask keeps the permission bits and drops the file type.
    unsigned updater_mode() const {
        struct stat st {};
        EXPECT_EQ(::lstat(host("/dev/shm/update").c_str(), &st), 0);
        return st.st_mode & 07777;
    }
};

TEST_F(AnalysisTest, ExtractsTheUpdaterAsAFreshExecutableFile) {
    std::string img = good_image();
    put_image(img);
    // Something already there, longer and writable by all, is replaced, not written into.
    ts::write_file(host("/dev/shm/update"), std::string(20000, 'X'));
    ::chmod(host("/dev/shm/update").c_str(), 0666);

    Output o = capture([] { return image_analysis(image::Handle(kImage), 0); });
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.out,
              "==============name /dev/shm/test.bin=\n"
              "Create file: /dev/shm/update \n");
    EXPECT_EQ(o.err, "");
    // The updater is the padded component, 4096 bytes from offset 2048, and not just the 3000
    // bytes of cmd_.
    EXPECT_EQ(updater(), img.substr(2048, 4096));
    EXPECT_EQ(updater_mode(), 0755u);
    EXPECT_EQ(events(), "chmod 755 /dev/shm/update\n");
}

// Writing through the link would change the file it points to. The three checks show that the
// target kept its text, that the path is no longer a link, and that the new file has the full 4096
// bytes.
TEST_F(AnalysisTest, APlantedLinkIsReplacedAndItsTargetLeftAlone) {
    put_image(good_image());
    ts::write_file(host("/mnt/nand/victim"), "keep");
    fs::create_symlink("/mnt/nand/victim", host("/dev/shm/update"));
    ASSERT_EQ(image_analysis(image::Handle(kImage), 0), 0);
    EXPECT_EQ(ts::read_file(host("/mnt/nand/victim")), "keep");
    EXPECT_FALSE(fs::is_symlink(host("/dev/shm/update")));
    EXPECT_EQ(updater().size(), 4096u);
}

TEST_F(AnalysisTest, TwoCmdEntriesLeaveTheLaterOneExactly) {
    std::string second = ts::pattern_bytes(1500, 9);
    std::string img = ts::build_image(
        root_ + "/work",
        {{kCompCmd, cmd_, 1, kDate}, {kCompKer, ker_, 1, kDate}, {kCompTool, second, 1, kDate}});
    // Components are picked by name, not by index: once the tool entry is called "cmd" it is
    // extracted as well.
    ts::set_entry_name(img, kCompTool, "cmd");
    put_image(img);
    Output o = capture([] { return image_analysis(image::Handle(kImage), 0); });
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.out,
              "==============name /dev/shm/test.bin=\n"
              "Create file: /dev/shm/update \n"
              "Create file: /dev/shm/update \n");
    uint32_t off = ts::le32_at(img, ts::entry_at(kCompTool, ts::kEntryOffset));
    // The second entry's 1500 bytes are padded to 2048, less than the 4096 written first. An exact
    // match shows that no tail of the first extraction remains.
    EXPECT_EQ(updater(), img.substr(off, 2048));
    EXPECT_EQ(events(), "chmod 755 /dev/shm/update\nchmod 755 /dev/shm/update\n");
}

TEST_F(AnalysisTest, NothingToExtractOrRefused) {
    // Without a present "cmd": success, nothing created, no command run.
    std::string img = good_image();
    // The size stays in place and the offset alone is cleared, which is enough to make the entry
    // absent.
    ts::set_le32_at(img, ts::entry_at(kCompCmd, ts::kEntryOffset), 0);
    put_image(img);
    Output o = capture([] { return image_analysis(image::Handle(kImage), 0); });
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.out, "==============name /dev/shm/test.bin=\n");
    EXPECT_FALSE(fs::exists(host("/dev/shm/update")));

    // Only mode 0 exists.
    put_image(good_image());
    o = capture([] { return image_analysis(image::Handle(kImage), 1); });
    EXPECT_EQ(o.rc, -1);
    // The mode is refused before the name line is printed, whereas a missing component still
    // prints it.
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find("mode 1"), std::string::npos) << o.err;
    EXPECT_FALSE(fs::exists(host("/dev/shm/update")));
    // The log covers both calls in this test, so neither may have run a command.
    EXPECT_EQ(events(), "");
}

// The updater is made executable only once the bytes it received match the image header's
// CRC: a damaged one (a byte changed, cut by the image's end, placed past it) is removed
// and the analysis fails as the CRC check does, without the chmod.
TEST_F(AnalysisTest, ADamagedUpdaterIsRemovedAndFailsAsTheCrcCheck) {
    const size_t cmd_at = ts::le32_at(good_image(), ts::entry_at(kCompCmd, ts::kEntryOffset));
    struct Case {
        const char* name;
        std::function<void(std::string&)> edit;
    } cases[] = {
        {"a byte of cmd changed", [&](std::string& b) { b[cmd_at + 4000] ^= 0x01; }},
        {"the image ends inside cmd", [&](std::string& b) { b.resize(cmd_at + 1000); }},
        {"cmd placed past the image's end",
         [](std::string& b) {
             ts::set_le32_at(b, ts::entry_at(kCompCmd, ts::kEntryOffset), 0xFFFFF800u);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        std::string img = good_image();
        c.edit(img);
        put_image(img);
        ts::write_file(host("/dev/shm/update"), "an older updater");
        Output o = capture([] { return image_analysis(image::Handle(kImage), 0); });
        EXPECT_EQ(o.rc, codes::kVerifyFailed);
        EXPECT_EQ(o.out,
                  "==============name /dev/shm/test.bin=\n"
                  "Create file: /dev/shm/update \n");
        EXPECT_EQ(o.err, "check_img_crc cmd failed\n");
        EXPECT_FALSE(fs::exists(host("/dev/shm/update")));
        EXPECT_EQ(events(), "");
    }
}

// The copy's own message, then the analysis's; no chmod; what was written stays.
TEST_F(AnalysisTest, AFailedExtractionIsReported) {
    // The cases fail at different depths: at creating the file, at reaching its folder, and in the
    // middle of the copy.
    struct Case {
        const char* name;
        std::function<void()> setup;
        std::string err;
        size_t left;  // bytes of /dev/shm/update afterwards; npos: not a file
    } cases[] = {
        {"a folder at the path, which unlink cannot remove",
         [&] { fs::create_directories(host("/dev/shm/update")); },
         "open output imager: File exists\n", std::string::npos},
        {"/dev/shm a link to a folder elsewhere",
         [&] {
             // The image was stored before this runs, so it moves along with the folder and is
             // still read through the link. Reading by way of a linked /dev/shm thus works, while
             // creating the updater there is refused.
             fs::rename(root_ + "/dev/shm", root_ + "/shm");
             fs::create_directory_symlink("/shm", root_ + "/dev/shm");
         },
         "open output imager: Not a directory\n", std::string::npos},
        {"the second 1024-byte chunk finds the device full",
         [&] { ts::write_file(root_ + "/sim/camera.conf", "enospc=/dev/shm/update@2\n"); },
         "write output imager: No space left on device\n", 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        put_image(good_image());
        c.setup();
        // Set again because the case may have written sim/camera.conf or moved folders since
        // SetUp.
        sim::set_root(root_);
        Output o = capture([] { return image_analysis(image::Handle(kImage), 0); });
        EXPECT_EQ(o.rc, -1);
        EXPECT_EQ(o.err, c.err + "write /dev/shm/update faild\n");
        EXPECT_EQ(events(), "");
        if (c.left != std::string::npos) {
            // The first chunk of 1024 bytes was written before the failure. Building the image
            // again for comparison relies on good_image giving the same bytes each time.
            EXPECT_EQ(updater(), good_image().substr(2048, c.left));
        }
    }
}

}  // namespace
