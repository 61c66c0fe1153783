// The MDIO controller behind "/dev/mem", the product EEPROM, and full plain files.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/sys.h"
#include "sim_fixture.h"

namespace {

constexpr off_t kMdioBase = 0x10050000;
constexpr size_t kCommand = 0x3C0, kData = 0x3C4, kStatus = 0x3D0;
constexpr uint32_t kBusy = 1u << 20;

using DeviceTest = SimTest;

TEST_F(DeviceTest, MdioControllerModes) {
    struct Case {
        const char* conf;
        int open_err;      // errno of open("/dev/mem"), 0: opens
        int map_err;       // errno of the mapping, 0: maps
        bool idle_before;  // bit 20 clear before the command
        bool idle_after;   // bit 20 clear at every poll after it (five polls)
        uint32_t status;   // after the read
        unsigned phy;      // PHY address asked
        uint32_t value;    // data bits 16-31
    } cases[] = {
        {"", 0, 0, true, true, 0, 4, 0x001c},
        {"mdio=ok\nphy_id=0x8201\n", 0, 0, true, true, 0, 4, 0x8201},
        {"mdio=ok\n", 0, 0, true, true, 0, 7, 0xFFFF},
        {"mdio=busy\n", 0, 0, false, false, 0, 4, 0},
        {"mdio=stuck\n", 0, 0, true, false, 0, 4, 0},
        {"mdio=error\n", 0, 0, true, true, 1, 4, 0},
        {"mdio=absent\n", ENOENT, 0, false, false, 0, 4, 0},
        {"mdio=unmappable\n", 0, EPERM, false, false, 0, 4, 0},
    };
    for (const auto& c : cases) {
        put("/sim/camera.conf", c.conf);
        errno = 0;
        int fd = sys::open("/dev/mem", O_RDWR | O_SYNC);
        if (c.open_err != 0) {
            EXPECT_EQ(fd, -1) << c.conf;
            EXPECT_EQ(errno, c.open_err) << c.conf;
            continue;
        }
        ASSERT_GE(fd, 0) << c.conf;
        void* regs = sys::map_registers(fd, kMdioBase, 1024);
        if (c.map_err != 0) {
            EXPECT_EQ(regs, nullptr) << c.conf;
            EXPECT_EQ(errno, c.map_err) << c.conf;
            EXPECT_EQ(sys::close(fd), 0);
            continue;
        }
        ASSERT_NE(regs, nullptr) << c.conf;
        EXPECT_EQ((sys::reg_read32(regs, kCommand) & kBusy) == 0, c.idle_before) << c.conf;
        sys::reg_write32(regs, kCommand, 0);
        sys::reg_write32(regs, kCommand, 0x120000 | (c.phy << 8) | 2);
        for (int poll = 0; poll < 5; ++poll) {
            EXPECT_EQ((sys::reg_read32(regs, kCommand) & kBusy) == 0, c.idle_after)
                << c.conf << " poll " << poll;
        }
        if (c.idle_after) {
            EXPECT_EQ(sys::reg_read32(regs, kStatus) & 1, c.status) << c.conf;
            EXPECT_EQ(sys::reg_read32(regs, kData) >> 16, c.value) << c.conf;
        }
        EXPECT_EQ(sys::unmap_registers(regs, 1024), 0);
        EXPECT_EQ(sys::close(fd), 0);
    }
    put("/sim/camera.conf", "");
    int fd = sys::open("/dev/mem", O_RDWR | O_SYNC);
    errno = 0;
    EXPECT_EQ(sys::map_registers(fd, 0x20000000, 1024), nullptr);
    EXPECT_EQ(errno, EINVAL);
    sys::close(fd);
}

TEST_F(DeviceTest, EepromReadsOneRegisterPerByte) {
    errno = 0;
    EXPECT_EQ(sys::open("/dev/i2c-3", O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);

    put("/sim/eeprom.bin", "QZ700K1200PB000R0000T00000000000");
    int fd = sys::open("/dev/i2c-3", O_RDWR);
    ASSERT_GE(fd, 0);
    struct Request {
        unsigned long request, value;
        int err;  // 0: accepted
    } requests[] = {
        {0x0703, 0xA0, 0},      {0x0709, 0, 0},      {0x070A, 0, 0},
        {0x0703, 0x50, EINVAL}, {0x1234, 0, ENOTTY},
    };
    for (const auto& r : requests) {
        errno = 0;
        EXPECT_EQ(sys::ioctl(fd, r.request, r.value), r.err == 0 ? 0 : -1) << r.request;
        EXPECT_EQ(errno, r.err) << r.request;
    }
    struct Read {
        uint8_t address;
        ssize_t result;
        char byte;
    } reads[] = {{0, 1, 'Q'}, {5, 1, 'K'}, {31, 1, '0'}, {32, -1, 32}, {255, -1, char(255)}};
    for (const auto& r : reads) {
        char b = char(r.address);
        errno = 0;
        EXPECT_EQ(sys::read(fd, &b, 1), r.result) << int(r.address);
        EXPECT_EQ(b, r.byte) << int(r.address);
        EXPECT_EQ(errno, r.result < 0 ? EIO : 0) << int(r.address);
    }
    int dummy = 0;
    EXPECT_EQ(sys::ioctl(fd, 0x0703ul, static_cast<void*>(&dummy)), -1);
    EXPECT_EQ(errno, ENOTTY);
    EXPECT_EQ(sys::close(fd), 0);
}

TEST_F(DeviceTest, FullPlainFilesRefuseWrites) {
    put("/sim/camera.conf", "enospc = /mnt/nand/upfw.log, /dev/shm/update@2\n");
    ASSERT_EQ(::mkdir(host("/mnt").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(host("/mnt/nand").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(host("/dev").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(host("/dev/shm").c_str(), 0755), 0);
    struct Write {
        const char* path;
        bool positioned;
        ssize_t result;  // -1: ENOSPC
    } writes[] = {
        {"/mnt/nand/upfw.log", false, -1}, {"/mnt/nand/upfw.log", true, -1},
        {"/dev/shm/update", false, 4},     {"/dev/shm/update", true, -1},
        {"/dev/shm/update", false, -1},    {"/dev/shm/other", false, 4},
    };
    for (const auto& w : writes) {
        int fd = sys::open(w.path, O_WRONLY | O_CREAT | O_APPEND, 0644);
        ASSERT_GE(fd, 0) << w.path;
        errno = 0;
        ssize_t r = w.positioned ? sys::pwrite(fd, "data", 4, 0) : sys::write(fd, "data", 4);
        EXPECT_EQ(r, w.result) << w.path;
        EXPECT_EQ(errno, r < 0 ? ENOSPC : 0) << w.path;
        sys::close(fd);
    }
    EXPECT_EQ(get("/mnt/nand/upfw.log"), "");
    EXPECT_EQ(get("/dev/shm/update"), "data");
}

}  // namespace
