// Power loss during an update: cut at every flash change of a complete run, then boot the
// camera and check that the slot it boots holds exactly what its records describe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "boot/boot.h"
#include "env/env.h"
#include "sim/camera/camera.h"
#include "tools/pack.h"
#include "update/update.h"
#include "update_fixture.h"

using namespace update_test;
using testing_support::read_file;
using testing_support::write_file;

namespace {

namespace fs = std::filesystem;

constexpr const char* kImage = "/dev/shm/updateFM.bin";
constexpr uint32_t kBlock = 128 * 1024;
constexpr VersionWord kNewVersion = 0x2b070051;
constexpr DateWord kNewDate = make_date(2024, 2, 20);

void quiet() {
    fflush(nullptr);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::close(null);
}

// `size` bytes of a partition, read along its good blocks from the first one.
std::string good_blocks(const std::string& dev, uint32_t bad_block, uint32_t size) {
    std::string out;
    for (uint32_t b = 0; out.size() < size && (b + 1) * kBlock <= dev.size(); ++b) {
        if (b != bad_block) {
            out += dev.substr(b * kBlock, kBlock);
        }
    }
    return out.substr(0, size);
}

std::string padded(const std::string& bytes) {
    return bytes + std::string((2048 - bytes.size() % 2048) % 2048, '\xff');
}

struct Firmware {
    PartitionRecord ker, fs;
    std::string ker_bytes, fs_bytes;
};

class PowerCut : public testing::Test {
  protected:
    void SetUp() override {
        base_ = testing_support::make_temp_dir();
        template_ = base_ + "/template";
        work_ = base_ + "/work";
        CameraOptions options;
        options.bad = {{6, {0}}};  // fs2 starts with a bad block: the data begin at block 1
        ASSERT_EQ(camera_init(template_, options), 0);
        ker_ = pattern(5000, 71);
        fs_ = pattern(12000, 72);
        write_file(base_ + "/ker", ker_);
        write_file(base_ + "/fs", fs_);
        pack(false);
    }

    void pack(bool with_boot_loader) {
        PackRequest request;
        request.output = template_ + kImage;
        request.components[kCompKer] = {base_ + "/ker", kNewVersion, kNewDate};
        request.components[kCompFs] = {base_ + "/fs", kNewVersion, kNewDate};
        if (with_boot_loader) {
            bld_ = pattern(100000, 73);
            write_file(base_ + "/bld", bld_);
            request.components[kCompBld] = {base_ + "/bld", 0x2b000105, kNewDate};
        }
        ASSERT_EQ(pack_image(request), 0);
    }

    void fresh_work() {
        fs::remove_all(work_);
        fs::copy(template_, work_, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        sim::set_root(work_);
    }

    // What slot `slot` of the camera in work_ holds, by its records and its flash.
    Firmware installed(int slot) {
        sim::set_root(work_);
        EXPECT_EQ(hs_env_load(), 0);
        PartitionTable table{};
        EXPECT_GE(flprog_get_part_table(&table), 0);
        Firmware f{};
        int ker = slot == 1 ? kPartKer1 : kPartKer2;
        int fsp = slot == 1 ? kPartFs1 : kPartFs2;
        f.ker = table.records[ker];
        f.fs = table.records[fsp];
        uint32_t fs_bad = slot == 2 ? 0 : UINT32_MAX;
        f.ker_bytes =
            good_blocks(flash(work_, "mtd" + std::to_string(ker)), UINT32_MAX, f.ker.size);
        f.fs_bytes = good_blocks(flash(work_, "mtd" + std::to_string(fsp)), fs_bad, f.fs.size);
        return f;
    }

    // Boots the camera in work_; returns the slot, or 0 after a failed boot.
    int boot() {
        std::string out_file = base_ + "/boot.out";
        std::string dir = work_;
        int status = sim::run_in_child([&] {
            fflush(nullptr);
            int fd = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, 1);
            ::close(fd);
            std::string arg0 = "camera-sim", arg1 = "boot";
            char* argv[] = {arg0.data(), arg1.data(), dir.data(), nullptr};
            return camera_sim_main(3, argv);
        });
        std::string out = read_file(out_file);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            ADD_FAILURE() << "boot failed: " << out;
            return 0;
        }
        if (out == "boot: kernel ker1 rootfs fs1\n") {
            return 1;
        }
        if (out == "boot: kernel ker2 rootfs fs2\n") {
            return 2;
        }
        ADD_FAILURE() << "unexpected boot: " << out;
        return 0;
    }

    std::string base_, template_, work_, ker_, fs_, bld_;
};

TEST_F(PowerCut, EveryCutBootsTheOldOrTheNewFirmwareWhole) {
    fresh_work();
    const Firmware old_fw = installed(1);
    ASSERT_GT(old_fw.ker.size, 0u);

    // One save of the environment, and the complete update, in flash changes.
    fresh_work();
    ASSERT_EQ(hs_env_load(), 0);
    ASSERT_EQ(hs_setenv("probe", "1"), 0);
    const uint64_t save_changes = sim::flash_changes();
    fresh_work();
    ASSERT_EQ(hs_env_load(), 0);
    Output full = capture([] { return UPFW_run_update(kImage); });
    ASSERT_EQ(full.code, 0) << full.err;
    const uint64_t total = sim::flash_changes();
    ASSERT_GT(total, save_changes);

    uint64_t first_new = 0;
    for (uint64_t k = 1; k <= total; ++k) {
        SCOPED_TRACE("cut at flash change " + std::to_string(k));
        fresh_work();
        int status = sim::run_in_child([k] {
            quiet();
            hs_env_load();
            sim::arm_powercut(k);
            return UPFW_run_update(kImage);
        });
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        int slot = boot();
        ASSERT_NE(slot, 0);
        Firmware f = installed(slot);
        if (slot == 1) {
            ASSERT_EQ(first_new, 0u) << "the old slot boots again after the new one did";
            EXPECT_EQ(memcmp(&f.ker, &old_fw.ker, sizeof f.ker), 0);
            EXPECT_EQ(memcmp(&f.fs, &old_fw.fs, sizeof f.fs), 0);
            EXPECT_TRUE(same_bytes(f.ker_bytes, old_fw.ker_bytes));
            EXPECT_TRUE(same_bytes(f.fs_bytes, old_fw.fs_bytes));
        } else {
            if (first_new == 0) {
                first_new = k;
            }
            EXPECT_STREQ(f.ker.name, "ker2");
            EXPECT_EQ(f.ker.version, kNewVersion);
            EXPECT_EQ(f.fs.version, kNewVersion);
            EXPECT_EQ(f.ker.date, kNewDate);
            EXPECT_TRUE(same_bytes(f.ker_bytes, padded(ker_)));
            EXPECT_TRUE(same_bytes(f.fs_bytes, padded(fs_)));
        }
        if (HasFatalFailure() || HasNonfatalFailure()) {
            break;
        }
    }
    // The switch happens inside the final save and nowhere else.
    EXPECT_GT(first_new, 0u);
    EXPECT_GT(first_new, total - save_changes);
    RecordProperty("cut_points", std::to_string(total));
    RecordProperty("first_cut_booting_new", std::to_string(first_new));
    printf("power cut sweep: %llu cut points, the new slot boots from cut %llu on\n",
           (unsigned long long)total, (unsigned long long)first_new);
}

// The boot loader has one partition and no second copy: a cut while it is rewritten leaves
// it neither old nor new. The environment still names the old slot, so the simulated boot
// goes on, but a real camera would have no boot loader to run. This pins that exposure.
TEST_F(PowerCut, CutWhileTheBootLoaderIsWrittenLeavesItTorn) {
    pack(true);
    const std::string old_uboot = flash(template_, "mtd0");
    const std::string env1 = flash(template_, "mtd1"), env2 = flash(template_, "mtd2");
    const std::string new_uboot = bld_ + std::string(kBlock - bld_.size(), '\xff');
    // Its two erase blocks, then the pages that hold boot-loader bytes (a torn page of
    // padding is as erased as a whole one).
    const uint64_t uboot_changes = 2 + (bld_.size() + 2047) / 2048;
    for (uint64_t k = 1; k <= uboot_changes; ++k) {
        SCOPED_TRACE("cut at flash change " + std::to_string(k));
        fresh_work();
        int status = sim::run_in_child([k] {
            quiet();
            hs_env_load();
            sim::arm_powercut(k);
            return UPFW_run_update(kImage);
        });
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        EXPECT_EQ(boot(), 1);
        std::string uboot = flash(work_, "mtd0");
        EXPECT_TRUE(uboot != old_uboot);
        EXPECT_TRUE(uboot.substr(0, kBlock) != new_uboot);
        EXPECT_TRUE(same_bytes(flash(work_, "mtd1"), env1));
        EXPECT_TRUE(same_bytes(flash(work_, "mtd2"), env2));
        if (HasFailure()) {
            break;
        }
    }
}

}  // namespace
