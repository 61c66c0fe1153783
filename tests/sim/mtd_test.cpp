// The MTD device model: requests, reads and writes as the kernel's MTD character device.
#include <sys/ioctl.h>

#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/sys.h"
#include "sim_fixture.h"

namespace {

constexpr size_t kBlock = 4096;
constexpr size_t kPage = 512;
constexpr size_t kSize = 4 * kBlock;
const std::string kNand = "type=nand\nerasesize=4096\nwritesize=512\noobsize=16\n";

class MtdTest : public SimTest {
  public:
    // Result of a request: its return value and, on failure, errno.
    struct Outcome {
        long value;
        int err;
        bool operator==(const Outcome&) const = default;
    };
    static Outcome outcome(long value) { return {value, value < 0 ? errno : 0}; }

    int open_dev(int n, int flags) {
        int fd = sys::open(("/dev/mtd" + std::to_string(n)).c_str(), flags);
        EXPECT_GE(fd, 0) << std::strerror(errno);
        return fd;
    }
};

void PrintTo(const MtdTest::Outcome& o, std::ostream* os) {
    *os << "{" << o.value << ", errno " << o.err << "}";
}

TEST_F(MtdTest, GetInfoReportsTheDescribedGeometry) {
    make_mtd(1, 2 * 131072, "type=nand\n");
    make_mtd(2, 2 * 65536, "# the environment's NOR\ntype = nor\nerasesize = 65536\n");
    make_mtd(3, 8192, "type=8\nerasesize=4096\nwritesize=4096\noobsize=128\n");
    struct Case {
        int dev;
        mtd_info_user want;
    } cases[] = {
        {1, {MTD_NANDFLASH, 0x400, 262144, 131072, 2048, 64, 0}},
        {2, {MTD_NORFLASH, 0xC00, 131072, 65536, 1, 0, 0}},
        {3, {MTD_MLCNANDFLASH, 0x400, 8192, 4096, 4096, 128, 0}},
    };
    for (const auto& c : cases) {
        int fd = open_dev(c.dev, O_RDONLY);
        mtd_info_user info{};
        ASSERT_EQ(sys::ioctl(fd, MEMGETINFO, &info), 0);
        EXPECT_EQ(info.type, c.want.type) << c.dev;
        EXPECT_EQ(info.flags, c.want.flags) << c.dev;
        EXPECT_EQ(info.size, c.want.size) << c.dev;
        EXPECT_EQ(info.erasesize, c.want.erasesize) << c.dev;
        EXPECT_EQ(info.writesize, c.want.writesize) << c.dev;
        EXPECT_EQ(info.oobsize, c.want.oobsize) << c.dev;
        sys::close(fd);
    }
}

TEST_F(MtdTest, BadBlockAnswers) {
    make_mtd(1, kSize, kNand + "bad=1,3\n");
    make_mtd(2, kSize, "type=nor\nerasesize=4096\nbad=1\n");
    int nand = open_dev(1, O_RDONLY);
    int nor = open_dev(2, O_RDONLY);
    struct Case {
        int fd;
        loff_t offset;
        Outcome want;
    } cases[] = {
        {nand, 0, {0, 0}},          {nand, kBlock, {1, 0}},     {nand, kBlock + 100, {1, 0}},
        {nand, 2 * kBlock, {0, 0}}, {nand, 3 * kBlock, {1, 0}}, {nand, kSize, {-1, EINVAL}},
        {nand, -1, {-1, EINVAL}},   {nor, kBlock, {0, 0}},      {nor, kSize, {-1, EINVAL}},
    };
    for (const auto& c : cases) {
        loff_t offset = c.offset;
        errno = 0;
        EXPECT_EQ(outcome(sys::ioctl(c.fd, MEMGETBADBLOCK, &offset)), c.want)
            << (c.fd == nand ? "nand" : "nor") << " at " << c.offset;
    }
}

TEST_F(MtdTest, EraseChecksTheRegionAndStopsAtABadBlock) {
    struct Case {
        const char* name;
        uint32_t start, length;
        Outcome want;
        std::string erased;  // per block: 'e' erased to 0xFF, '-' as before (0x00)
    } cases[] = {
        {"one block", kBlock, kBlock, {0, 0}, "-e--"},
        {"length 0", 0, 0, {0, 0}, "----"},
        {"start not on a block", 100, kBlock, {-1, EINVAL}, "----"},
        {"length not whole blocks", 0, 100, {-1, EINVAL}, "----"},
        {"past the end", 3 * kBlock, 2 * kBlock, {-1, EINVAL}, "----"},
        {"start at the end", kSize, kBlock, {-1, EINVAL}, "----"},
        {"bad block stops it", 0, kSize, {-1, EIO}, "ee--"},
    };
    for (const auto& c : cases) {
        make_mtd(1, kSize, kNand + "bad=2\n", '\0');
        sim::set_root(root_);
        int fd = open_dev(1, O_RDWR);
        erase_info_user region{c.start, c.length};
        errno = 0;
        EXPECT_EQ(outcome(sys::ioctl(fd, MEMERASE, &region)), c.want) << c.name;
        sys::close(fd);
        std::string content = get("/dev/mtd1");
        std::string seen;
        for (size_t b = 0; b < 4; ++b) {
            seen += content.substr(b * kBlock, kBlock) == std::string(kBlock, '\xff') ? 'e'
                    : content.substr(b * kBlock, kBlock) == std::string(kBlock, '\0') ? '-'
                                                                                      : '?';
        }
        EXPECT_EQ(seen, c.erased) << c.name;
        EXPECT_EQ(sim::stats()["/dev/mtd1"].erased,
                  size_t(std::count(seen.begin(), seen.end(), 'e')))
            << c.name;
    }
}

// Worn flash (fail= erase:B, write:P) fails for good with EIO, after the chip did the work
// as the kernel's NAND simulator does; MEMSETBADBLOCK erases the block, as the driver's
// attempt before its marker does, and keeps it in the device's bad-block table.
TEST_F(MtdTest, WornFlashAndMarkingBad) {
    make_mtd(1, kSize, kNand + "fail=erase:1,write:9\n", '\0');
    make_mtd(2, kSize, "type=nor\nerasesize=4096\n");
    int fd = open_dev(1, O_RDWR);
    for (int round = 0; round < 2; ++round) {
        erase_info_user region{0, uint32_t(kSize)};
        EXPECT_EQ(outcome(sys::ioctl(fd, MEMERASE, &region)), (Outcome{-1, EIO})) << round;
    }
    erase_info_user third{2 * kBlock, kBlock};
    EXPECT_EQ(outcome(sys::ioctl(fd, MEMERASE, &third)), (Outcome{0, 0}));
    EXPECT_EQ(get("/dev/mtd1").substr(0, 3 * kBlock), std::string(3 * kBlock, '\xff'));
    EXPECT_EQ(sim::stats()["/dev/mtd1"].erased, 3u);  // the worn block's tries not counted

    const std::string page(kPage, 'p');
    EXPECT_EQ(outcome(sys::pwrite(fd, page.data(), kPage, 8 * kPage)), (Outcome{long(kPage), 0}));
    EXPECT_EQ(outcome(sys::pwrite(fd, page.data(), kPage, 9 * kPage)), (Outcome{-1, EIO}));
    EXPECT_EQ(get("/dev/mtd1").substr(9 * kPage, kPage), page);  // programmed all the same

    struct Case {
        const char* name;
        int flags;
        int dev;
        loff_t offset;
        Outcome want;
    } cases[] = {
        {"read-only", O_RDONLY, 1, 2 * kBlock, {-1, EPERM}},
        {"past the end", O_RDWR, 1, kSize, {-1, EINVAL}},
        {"negative", O_RDWR, 1, -1, {-1, EINVAL}},
        {"NOR has no bad blocks", O_RDWR, 2, 0, {-1, EOPNOTSUPP}},
        {"a good block", O_RDWR, 1, 2 * kBlock + 100, {0, 0}},
        {"again", O_RDWR, 1, 2 * kBlock, {0, 0}},
    };
    for (const auto& c : cases) {
        int d = open_dev(c.dev, c.flags);
        loff_t offset = c.offset;
        EXPECT_EQ(outcome(sys::ioctl(d, MEMSETBADBLOCK, &offset)), c.want) << c.name;
        sys::close(d);
    }
    EXPECT_EQ(get("/dev/mtd1").substr(2 * kBlock, kBlock), std::string(kBlock, '\xff'));
    EXPECT_NE(get("/dev/mtd1.conf").find("\nmarked=2\n"), std::string::npos);
    // The descriptor that marked it and a later open both answer bad.
    loff_t at = 2 * kBlock;
    EXPECT_EQ(sys::ioctl(fd, MEMGETBADBLOCK, &at), 1);
    int later = open_dev(1, O_RDWR);
    EXPECT_EQ(sys::ioctl(later, MEMGETBADBLOCK, &at), 1);
    EXPECT_EQ(outcome(sys::pwrite(later, page.data(), kPage, 2 * kBlock)), (Outcome{-1, EIO}));
    at = kBlock;
    EXPECT_EQ(sys::ioctl(later, MEMSETBADBLOCK, &at), 0);
    EXPECT_NE(get("/dev/mtd1.conf").find("\nmarked=1,2\n"), std::string::npos);
    EXPECT_EQ(get("/dev/mtd1.conf").find("marked=2"), std::string::npos);
    sys::close(later);
    sys::close(fd);

    make_mtd(3, kSize, kNand + "fail=markbad\n");
    int refused = open_dev(3, O_RDWR);
    at = 0;
    EXPECT_EQ(outcome(sys::ioctl(refused, MEMSETBADBLOCK, &at)), (Outcome{-1, EIO}));
    EXPECT_EQ(sys::ioctl(refused, MEMGETBADBLOCK, &at), 0);
    sys::close(refused);

    // A worn erase with a chosen error other than EIO is refused and erases nothing.
    make_mtd(4, kSize, kNand + "fail=erase:1:EBUSY,erase:2:22\n", '\0');
    int busy = open_dev(4, O_RDWR);
    for (const auto& [block, err] : {std::pair{1u, EBUSY}, std::pair{2u, EINVAL}}) {
        erase_info_user one{uint32_t(block * kBlock), uint32_t(kBlock)};
        EXPECT_EQ(outcome(sys::ioctl(busy, MEMERASE, &one)), (Outcome{-1, err})) << block;
        EXPECT_EQ(get("/dev/mtd4").substr(block * kBlock, kBlock), std::string(kBlock, '\0'));
    }
    sys::close(busy);
}

TEST_F(MtdTest, LockAndUnlock) {
    make_mtd(1, kSize, kNand);
    make_mtd(2, kSize, "type=nor\nerasesize=4096\n");
    make_mtd(3, kSize, "type=nor\nerasesize=4096\nfail=lock\n");
    erase_info_user region{0, kBlock};
    for (unsigned long request : {MEMLOCK, MEMUNLOCK}) {
        struct Case {
            int dev;
            int flags;
            Outcome want;
        } cases[] = {
            {1, O_RDWR, {-1, 524}},
            {2, O_RDWR, {0, 0}},
            {2, O_RDONLY, {-1, EPERM}},
            {3, O_RDWR, {request == MEMLOCK ? -1 : 0, request == MEMLOCK ? EIO : 0}},
        };
        for (const auto& c : cases) {
            int fd = open_dev(c.dev, c.flags);
            errno = 0;
            EXPECT_EQ(outcome(sys::ioctl(fd, request, &region)), c.want)
                << "mtd" << c.dev << (request == MEMLOCK ? " lock" : " unlock");
            sys::close(fd);
        }
    }
}

TEST_F(MtdTest, NandWritesAndReads) {
    const std::string page_a(kPage, '\x0f');
    struct Case {
        const char* name;
        int flags;
        off_t offset;
        size_t length;
        Outcome want;
    } cases[] = {
        {"one page", O_RDWR, off_t(kPage), kPage, {long(kPage), 0}},
        {"write-only descriptor", O_WRONLY, 0, kPage, {long(kPage), 0}},
        {"offset not on a page", O_RDWR, 100, kPage, {-1, EINVAL}},
        {"length not whole pages", O_RDWR, 0, 100, {-1, EINVAL}},
        {"into a bad block", O_RDWR, off_t(kBlock), kPage, {-1, EIO}},
        {"across into a bad block", O_RDWR, off_t(kBlock - kPage), 2 * kPage, {-1, EIO}},
        {"at the end", O_RDWR, off_t(kSize), kPage, {-1, ENOSPC}},
        {"past the end", O_RDWR, off_t(kSize + kPage), kPage, {-1, ENOSPC}},
        {"runs past the end: cut short", O_RDWR, off_t(kSize - kPage), 2 * kPage, {long(kPage), 0}},
        {"read-only descriptor", O_RDONLY, 0, kPage, {-1, EBADF}},
    };
    for (const auto& c : cases) {
        make_mtd(1, kSize, kNand + "bad=1\n", '\xf3');
        sim::set_root(root_);
        int fd = open_dev(1, c.flags);
        std::string data(c.length, '\x0f');
        errno = 0;
        EXPECT_EQ(outcome(sys::pwrite(fd, data.data(), data.size(), c.offset)), c.want) << c.name;
        sys::close(fd);
        // Programming only clears bits: 0xF3 AND 0x0F is 0x03.
        std::string want(kSize, '\xf3');
        if (c.want.value > 0) {
            want.replace(size_t(c.offset), size_t(c.want.value), size_t(c.want.value), '\x03');
        }
        EXPECT_EQ(get("/dev/mtd1"), want) << c.name;
    }
}

TEST_F(MtdTest, PositionedAndSequentialIo) {
    make_mtd(1, kSize, kNand);
    make_mtd(2, kSize, "type=nor\nerasesize=4096\n", '\x3c');
    int nand = open_dev(1, O_RDWR);
    std::string pages(2 * kPage, 'A');
    ASSERT_EQ(sys::lseek(nand, off_t(kPage), SEEK_SET), off_t(kPage));
    ASSERT_EQ(sys::write(nand, pages.data(), pages.size()), ssize_t(pages.size()));
    EXPECT_EQ(sys::lseek(nand, 0, SEEK_CUR), off_t(3 * kPage));

    char buf[kPage * 2];
    ASSERT_EQ(sys::lseek(nand, off_t(kPage) - 4, SEEK_SET), off_t(kPage) - 4);
    ASSERT_EQ(sys::read(nand, buf, 8), 8);  // reads need no alignment
    EXPECT_EQ(std::string(buf, 8),
              "\xff\xff\xff\xff"
              "AAAA");
    EXPECT_EQ(sys::pread(nand, buf, sizeof buf, off_t(kSize) - 10), 10);
    EXPECT_EQ(sys::pread(nand, buf, sizeof buf, off_t(kSize)), 0);
    EXPECT_EQ(sys::lseek(nand, 0, SEEK_END), off_t(kSize));
    EXPECT_EQ(sys::read(nand, buf, sizeof buf), 0);
    errno = 0;
    EXPECT_EQ(sys::lseek(nand, 1, SEEK_END), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(sys::lseek(nand, -1, SEEK_SET), -1);
    sys::close(nand);

    // NOR takes any offset and length, and ANDs too.
    int nor = open_dev(2, O_WRONLY);
    EXPECT_EQ(sys::pwrite(nor, "\x0f\xf0", 2, 7), 2);
    errno = 0;
    EXPECT_EQ(sys::read(nor, buf, 1), -1);
    EXPECT_EQ(errno, EBADF);
    sys::close(nor);
    EXPECT_EQ(get("/dev/mtd2").substr(6, 4), "\x3c\x0c\x30\x3c");

    auto st = sim::stats();
    EXPECT_EQ(st["/dev/mtd1"].written, 2 * kPage);
    EXPECT_EQ(st["/dev/mtd1"].read, 18u);
    EXPECT_EQ(st["/dev/mtd2"].written, 2u);
}

TEST_F(MtdTest, FailEntriesAreCountedPerDevice) {
    struct Case {
        const char* fail;
        // Runs the request once; its result.
        int (*request)(MtdTest&);
        const char* want;  // per try: '+' success, 'x' EIO
    } cases[] = {
        {"open", [](MtdTest&) { return sys::open("/dev/mtd1", O_RDONLY); }, "xxx"},
        {"open_rw@2",
         [](MtdTest&) {
             int ro = sys::open("/dev/mtd1", O_RDONLY);
             sys::close(ro);
             return ro < 0 ? -1 : sys::open("/dev/mtd1", O_RDWR);
         },
         "+xx"},
        {"read@2",
         [](MtdTest& t) {
             int fd = t.open_dev(1, O_RDONLY);
             char b[4];
             int r = int(sys::pread(fd, b, 4, 0));
             sys::close(fd);
             return r;
         },
         "+xx"},
        {"write@3",
         [](MtdTest& t) {
             int fd = t.open_dev(1, O_RDWR);
             std::string p(kPage, '\0');
             int r = int(sys::write(fd, p.data(), p.size()));
             sys::close(fd);
             return r;
         },
         "++x"},
        {"getinfo",
         [](MtdTest& t) {
             int fd = t.open_dev(1, O_RDONLY);
             mtd_info_user info;
             int r = sys::ioctl(fd, MEMGETINFO, &info);
             sys::close(fd);
             return r;
         },
         "xxx"},
        {"badblock@2",
         [](MtdTest& t) {
             int fd = t.open_dev(1, O_RDONLY);
             loff_t at = 0;
             int r = sys::ioctl(fd, MEMGETBADBLOCK, &at);
             sys::close(fd);
             return r;
         },
         "+xx"},
        {"erase",
         [](MtdTest& t) {
             int fd = t.open_dev(1, O_RDWR);
             erase_info_user r0{0, uint32_t(kBlock)};
             int r = sys::ioctl(fd, MEMERASE, &r0);
             sys::close(fd);
             return r;
         },
         "xxx"},
        {"unlock@2",
         [](MtdTest& t) {
             int fd = t.open_dev(1, O_RDWR);
             erase_info_user r0{0, uint32_t(kBlock)};
             int r = sys::ioctl(fd, MEMUNLOCK, &r0);
             sys::close(fd);
             return r;
         },
         "+xx"},
        {"close@2",
         [](MtdTest& t) {
             int fd = t.open_dev(1, O_RDONLY);
             int r = sys::close(fd);
             int err = errno;
             // Released all the same: the descriptor is gone.
             EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
             errno = err;
             return r;
         },
         "+xx"},
    };
    for (const auto& c : cases) {
        make_mtd(1, kSize, "type=nor\nerasesize=4096\nfail=" + std::string(c.fail) + "\n");
        sim::set_root(root_);
        std::string seen;
        for (int i = 0; i < 3; ++i) {
            errno = 0;
            int r = c.request(*this);
            seen += r >= 0 ? '+' : (errno == EIO ? 'x' : '?');
        }
        EXPECT_EQ(seen, c.want) << "fail=" << c.fail;
    }
}

TEST_F(MtdTest, WeakCellsFlipBitZeroOnRead) {
    make_mtd(1, kSize, kNand + "weak=5, 4096\n", '\x20');
    int fd = open_dev(1, O_RDONLY);
    char buf[8];
    ASSERT_EQ(sys::pread(fd, buf, 8, 0), 8);
    EXPECT_EQ(std::string(buf, 8), std::string("\x20\x20\x20\x20\x20\x21\x20\x20", 8));
    ASSERT_EQ(sys::pread(fd, buf, 1, 4096), 1);
    EXPECT_EQ(buf[0], '\x21');
    sys::close(fd);
    EXPECT_EQ(get("/dev/mtd1"), std::string(kSize, '\x20'));  // the stored byte is intact
}

TEST_F(MtdTest, ErrnoIsLeftAloneOnSuccessAndDescriptionIsRequired) {
    make_mtd(1, kSize, kNand);
    make_mtd(2, kSize, "erasesize=4096\n");
    errno = 777;
    int fd = open_dev(1, O_RDWR);
    mtd_info_user info;
    loff_t at = 0;
    erase_info_user region{0, uint32_t(kBlock)};
    char buf[kPage];
    EXPECT_EQ(sys::ioctl(fd, MEMGETINFO, &info), 0);
    EXPECT_EQ(sys::ioctl(fd, MEMGETBADBLOCK, &at), 0);
    EXPECT_EQ(sys::ioctl(fd, MEMERASE, &region), 0);
    EXPECT_EQ(sys::pwrite(fd, buf, kPage, 0), ssize_t(kPage));
    EXPECT_EQ(sys::pread(fd, buf, kPage, 0), ssize_t(kPage));
    EXPECT_EQ(sys::close(fd), 0);
    EXPECT_EQ(errno, 777);

    testing::internal::CaptureStderr();
    EXPECT_EQ(sys::open("/dev/mtd2", O_RDONLY), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("no valid type"), std::string::npos);
}

TEST_F(MtdTest, UnknownRequestIsEnotty) {
    make_mtd(1, kSize, kNand);
    int fd = open_dev(1, O_RDWR);
    int dummy = 0;
    errno = 0;
    EXPECT_EQ(sys::ioctl(fd, MEMGETREGIONCOUNT, &dummy), -1);
    EXPECT_EQ(errno, ENOTTY);
    EXPECT_EQ(sys::ioctl(fd, 0x0703ul, 0xA0ul), -1);
    EXPECT_EQ(errno, ENOTTY);
    sys::close(fd);
}

}  // namespace
