// Baseline for bench/update_run.sh, not a test: the flash work an update cannot avoid
// (erase the two target partitions, program the component bytes page by page, read them
// back), done straight on the simulated camera named by BENCH_ROOT. Disabled, so that only
// the benchmark runs it.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/sys.h"
#include "sim/sim.h"

namespace {

// Erases dev, then programs and reads back `size` bytes page by page. false on any failure.
bool flash_work(const char* dev, uint64_t size) {
    std::string erase = std::string("/usr/sbin/flash_erase ") + dev + " 0 0";
    if (sys::system(erase.c_str()) != 0) {
        return false;
    }
    int fd = sys::open(dev, O_RDWR);
    if (fd < 0) {
        return false;
    }
    char page[2048];
    for (size_t i = 0; i < sizeof page; ++i) {
        page[i] = char(i * 7);
    }
    bool ok = true;
    for (uint64_t at = 0; ok && at < size; at += sizeof page) {
        ok = sys::pwrite(fd, page, sizeof page, off_t(at)) == ssize_t(sizeof page);
    }
    for (uint64_t at = 0; ok && at < size; at += sizeof page) {
        ok = sys::pread(fd, page, sizeof page, off_t(at)) == ssize_t(sizeof page);
    }
    sys::close(fd);
    return ok;
}

TEST(UpdateBench, DISABLED_FlashWorkOnly) {
    const char* root = std::getenv("BENCH_ROOT");
    const char* ker = std::getenv("BENCH_KER_SIZE");
    const char* fs = std::getenv("BENCH_FS_SIZE");
    ASSERT_TRUE(root != nullptr && ker != nullptr && fs != nullptr)
        << "set BENCH_ROOT, BENCH_KER_SIZE and BENCH_FS_SIZE";
    sim::set_root(root);
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(flash_work("/dev/mtd4", std::strtoull(ker, nullptr, 0)));
    ASSERT_TRUE(flash_work("/dev/mtd6", std::strtoull(fs, nullptr, 0)));
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    printf("flash work alone: %.3f s\n", took.count());
}

}  // namespace
