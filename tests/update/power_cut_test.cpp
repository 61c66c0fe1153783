// Power loss during an update: cut at every flash change of a complete run, then boot the
// camera and check that the slot it boots holds exactly what its records describe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "boot/part_record.h"
#include "env/env.h"
#include "sign/sign.h"
#include "sim/camera/camera.h"
#include "support/keys.h"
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
constexpr VersionWord kOldVersion = 0x2b070050;
constexpr VersionWord kNewVersion = 0x2b070051;
constexpr DateWord kNewDate = make_date(2024, 2, 20);

int run_update() {
    return run_update_as_tool(kImage);
}

// update --stream --activate with the camera's image on standard input.
int run_stream_and_activate() {
    const int fd = ::open((sim::root() + kImage).c_str(), O_RDONLY);
    const int code = run_stream_as_tool(fd, true);
    ::close(fd);
    return code;
}

void quiet() {
    fflush(nullptr);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::close(null);
}

// `size` bytes of a partition, read along its good blocks from the first one.
std::string good_blocks(const std::string& dev, const std::set<uint32_t>& bad, uint32_t size) {
    std::string out;
    for (uint32_t b = 0; out.size() < size && (b + 1) * kBlock <= dev.size(); ++b) {
        if (bad.count(b) == 0) {
            out += dev.substr(b * kBlock, kBlock);
        }
    }
    return out.substr(0, size);
}

// The bad blocks of device mtdN of the camera in root: its bad= and marked= lists.
std::set<uint32_t> bad_blocks(const std::string& root, int mtd) {
    std::set<uint32_t> out;
    std::istringstream conf(read_file(root + "/dev/mtd" + std::to_string(mtd) + ".conf"));
    for (std::string line; std::getline(conf, line);) {
        if (line.rfind("bad=", 0) == 0 || line.rfind("marked=", 0) == 0) {
            std::istringstream list(line.substr(line.find('=') + 1));
            for (std::string item; std::getline(list, item, ',');) {
                out.insert(uint32_t(std::stoul(item)));
            }
        }
    }
    return out;
}

std::string padded(const std::string& bytes, size_t align = 2048) {
    return bytes + std::string((align - bytes.size() % align) % align, '\xff');
}

struct CutResult {
    uint64_t k = 0;
    int slot = 0;         // the slot that booted; 0 when the boot failed
    std::string problem;  // empty when the camera was as it must be
};

class PowerCut : public testing::Test {
  protected:
    // What a cut must leave, for the camera in work that booted slot; a problem, or "".
    using Check = std::function<std::string(const std::string& work, int slot)>;

    void SetUp() override {
        base_ = testing_support::make_temp_dir();
        template_ = base_ + "/template";
        CameraOptions options;
        options.bad = {{6, {0}}};  // fs2 starts with a bad block: the data begin at block 1
        // Slot 2 once held an older firmware: the run removes its records, in one save of
        // its own, before the first erase.
        options.set = {{"ker2", "name:ker2\tver:0x2b070040\tsize:2048\tdate:0x07e70101 "},
                       {"fs2", "name:fs2\tver:0x2b070040\tsize:2048\tdate:0x07e70101 "}};
        ASSERT_EQ(camera_init(template_, options), 0);
        ker_ = pattern(5000, 71);
        fs_ = pattern(12000, 72);
        write_file(base_ + "/ker", ker_);
        write_file(base_ + "/fs", fs_);
        pack(false);
    }

    void pack(bool with_boot_loader, const std::string& sign_key = "") {
        PackRequest request;
        request.output = template_ + kImage;
        request.sign_key = sign_key;
        request.components[kCompKer] = {base_ + "/ker", kNewVersion, kNewDate};
        request.components[kCompFs] = {base_ + "/fs", kNewVersion, kNewDate};
        if (with_boot_loader) {
            bld_ = pattern(100000, 73);
            write_file(base_ + "/bld", bld_);
            request.components[kCompBld] = {base_ + "/bld", 0x2b000105, kNewDate};
        }
        ASSERT_EQ(pack_image(request), 0);
    }

    void fresh(const std::string& work) {
        fs::remove_all(work);
        fs::copy(template_, work, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        sim::set_root(work);
    }

    // Flash changes of a complete update, run in process on a fresh copy.
    uint64_t changes_of_update() {
        fresh(base_ + "/count");
        EXPECT_EQ(hs_env_load(), 0);
        Output o = capture(run_);
        EXPECT_EQ(o.code, 0) << o.err;
        return sim::flash_changes();
    }

    // Boots the camera in work: the slot, or 0 with the boot's words in problem.
    int boot(const std::string& work, std::string* problem) {
        std::string out_file = work + ".boot";
        int status = sim::run_in_child([&] {
            fflush(nullptr);
            int fd = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::close(fd);
            std::string arg0 = "camera-sim", arg1 = "boot", dir = work;
            char* argv[] = {arg0.data(), arg1.data(), dir.data(), nullptr};
            return camera_sim_main(3, argv);
        });
        std::string out = read_file(out_file);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            if (out == "boot: kernel ker1 rootfs fs1\n") {
                return 1;
            }
            if (out == "boot: kernel ker2 rootfs fs2\n") {
                return 2;
            }
        }
        *problem = "boot status " + std::to_string(status) + ": " + out;
        std::replace(problem->begin(), problem->end(), '\n', ' ');
        return 0;
    }

    // Cuts the update in a fresh copy at change k, boots, and applies check.
    CutResult cut_at(uint64_t k, const std::string& work, const Check& check) {
        CutResult r;
        r.k = k;
        fresh(work);
        int status = sim::run_in_child([this, k] {
            quiet();
            hs_env_load();
            sim::arm_powercut(k);
            return run_();
        });
        if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) {
            r.problem = "the run was not cut: status " + std::to_string(status);
            return r;
        }
        r.slot = boot(work, &r.problem);
        if (r.slot != 0) {
            r.problem = check(work, r.slot);
        }
        return r;
    }

    // Cuts 1 to last, spread over worker processes, each with its own camera copy.
    std::vector<CutResult> sweep(uint64_t last, const Check& check) {
        const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
        std::vector<pid_t> pids;
        for (unsigned w = 0; w < workers; ++w) {
            fflush(nullptr);
            pid_t pid = ::fork();
            if (pid == 0) {
                std::ofstream out(base_ + "/results" + std::to_string(w));
                std::string work = base_ + "/work" + std::to_string(w);
                for (uint64_t k = 1 + w; k <= last; k += workers) {
                    CutResult r = cut_at(k, work, check);
                    out << r.k << ' ' << r.slot << ' ' << r.problem << '\n';
                }
                out.close();
                ::_exit(out ? 0 : 1);  // not exit(): the parent's handlers stay the parent's
            }
            pids.push_back(pid);
        }
        for (pid_t pid : pids) {
            int status = 0;
            ::waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        std::vector<CutResult> results;
        for (unsigned w = 0; w < workers; ++w) {
            std::istringstream in(read_file(base_ + "/results" + std::to_string(w)));
            CutResult r;
            while (in >> r.k >> r.slot) {
                std::getline(in, r.problem);
                r.problem.erase(0, r.problem.find_first_not_of(' '));
                results.push_back(r);
            }
        }
        std::sort(results.begin(), results.end(),
                  [](const CutResult& a, const CutResult& b) { return a.k < b.k; });
        EXPECT_EQ(results.size(), last);
        return results;
    }

    // The slot's records and the bytes they describe, from the first good block.
    std::string check_slot(const std::string& work, int slot) {
        sim::set_root(work);
        if (hs_env_load() != 0) {
            return "no environment";
        }
        PartitionTable table{};
        flprog_get_part_table(&table);
        const PartitionRecord& ker = table.records[slot == 1 ? kPartKer1 : kPartKer2];
        const PartitionRecord& fsr = table.records[slot == 1 ? kPartFs1 : kPartFs2];
        std::string ker_dev = flash(work, slot == 1 ? "mtd3" : "mtd4");
        std::string fs_dev = flash(work, slot == 1 ? "mtd5" : "mtd6");
        std::string ker_bytes = good_blocks(ker_dev, bad_blocks(work, slot == 1 ? 3 : 4), ker.size);
        std::string fs_bytes = good_blocks(fs_dev, bad_blocks(work, slot == 1 ? 5 : 6), fsr.size);
        if (slot == 1) {
            // The old firmware, as the camera was made.
            std::string old_ker = good_blocks(flash(template_, "mtd3"), {}, ker.size);
            std::string old_fs = good_blocks(flash(template_, "mtd5"), {}, fsr.size);
            if (ker.version != kOldVersion || fsr.version != kOldVersion || ker.size == 0) {
                return "slot 1 records changed";
            }
            if (ker_bytes != old_ker || fs_bytes != old_fs) {
                return "slot 1 bytes changed";
            }
            return "";
        }
        if (strcmp(ker.name, "ker2") != 0 || strcmp(fsr.name, "fs2") != 0 ||
            ker.version != kNewVersion || fsr.version != kNewVersion || ker.date != kNewDate ||
            fsr.date != kNewDate) {
            return "slot 2 boots without the new records";
        }
        if (ker_bytes != padded(ker_) || fs_bytes != padded(fs_)) {
            return "slot 2 boots without the bytes its records describe";
        }
        return "";
    }

    // Cuts a whole update at every flash change: each cut boots the old firmware or the
    // new one whole, and the new one only from the final save of the boot texts on.
    void expect_every_cut_whole() {
        // One save of the environment, in flash changes.
        fresh(base_ + "/probe");
        ASSERT_EQ(hs_env_load(), 0);
        ASSERT_EQ(hs_setenv("probe", "1"), 0);
        const uint64_t save_changes = sim::flash_changes();
        const uint64_t total = changes_of_update();
        ASSERT_GT(total, save_changes);

        auto results = sweep(
            total, [this](const std::string& work, int slot) { return check_slot(work, slot); });
        uint64_t first_new = 0;
        int problems = 0;
        for (const CutResult& r : results) {
            if (!r.problem.empty() && ++problems <= 5) {
                ADD_FAILURE() << "cut at flash change " << r.k << ": " << r.problem;
            }
            if (r.slot == 2 && first_new == 0) {
                first_new = r.k;
            }
            if (r.slot == 1 && first_new != 0 && ++problems <= 5) {
                ADD_FAILURE() << "cut at flash change " << r.k << " boots the old slot again";
            }
        }
        EXPECT_EQ(problems, 0);
        // The slot changes inside the final save of the boot texts, and nowhere else.
        EXPECT_GT(first_new, total - save_changes);
        printf("power cut sweep: %llu cut points, the new slot boots from cut %llu on\n",
               (unsigned long long)total, (unsigned long long)first_new);
    }

    std::string base_, template_, ker_, fs_, bld_;
    // The run the sweep cuts: -u, or --stream then --activate.
    int (*run_)() = run_update;
};

TEST_F(PowerCut, EveryCutBootsTheOldOrTheNewFirmwareWhole) {
    expect_every_cut_whole();
}

// A block of fs2 that no longer erases and one whose page no longer programs: each cut,
// before or after the block is marked bad, boots the old firmware or the new one whole.
TEST_F(PowerCut, EveryCutOverWornBlocksBootsTheOldOrTheNewFirmwareWhole) {
    add_conf(template_, "mtd6", "fail=erase:3,write:65");
    fresh(base_ + "/worn");
    ASSERT_EQ(hs_env_load(), 0);
    Output o = capture(run_update);
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_NE(o.err.find("Block at 60000 does not erase: marked bad\n"), std::string::npos);
    EXPECT_NE(o.err.find("Page at 20800 does not program: block at 20000 marked bad\n"),
              std::string::npos);
    EXPECT_EQ(bad_blocks(base_ + "/worn", 6), (std::set<uint32_t>{0, 1, 3}));
    expect_every_cut_whole();
}

// With a trusted key installed and a signed image, the signature check and the digests of
// the writer and the read-back add no flash change of their own: the same holds.
TEST_F(PowerCut, EveryCutOfASignedUpdateBootsTheOldOrTheNewFirmwareWhole) {
    const testing_support::TestKey key = testing_support::make_test_key(base_, "maker", 1);
    sim::set_root(template_);
    testing_support::install_key(key, "maker.pub");
    pack(false, key.secret_file);
    fresh(base_ + "/signed");
    ASSERT_EQ(hs_env_load(), 0);
    Output o = capture(run_update);
    ASSERT_EQ(o.code, 0) << o.err;
    ASSERT_EQ(o.out.rfind("Signature of /dev/shm/updateFM.bin verified", 0), 0u) << o.out;
    expect_every_cut_whole();
}

// The streaming install and its activation in one run (update --stream --activate): every
// cut of the stream leaves the old slot booting (the new one has no records until the
// stream's last save, and is not booted before the activation's save), and every cut of
// the activation's one save boots the old slot or the new one whole.
TEST_F(PowerCut, EveryCutOfAStreamAndItsActivationBootsTheOldOrTheNewFirmwareWhole) {
    run_ = run_stream_and_activate;
    expect_every_cut_whole();
}

// The same over worn blocks of fs2, with a signed image: the stream source serves a worn
// block's bytes again, and the digests cover them once.
TEST_F(PowerCut, EveryCutOfASignedStreamOverWornBlocksBootsTheOldOrTheNewFirmwareWhole) {
    const testing_support::TestKey key = testing_support::make_test_key(base_, "maker", 1);
    sim::set_root(template_);
    testing_support::install_key(key, "maker.pub");
    pack(false, key.secret_file);
    add_conf(template_, "mtd6", "fail=erase:3,write:65");
    run_ = run_stream_and_activate;
    fresh(base_ + "/worn");
    ASSERT_EQ(hs_env_load(), 0);
    Output o = capture(run_);
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_NE(o.out.find("Signature of stdin verified"), std::string::npos) << o.out;
    EXPECT_NE(o.err.find("Page at 20800 does not program: block at 20000 marked bad\n"),
              std::string::npos)
        << o.err;
    expect_every_cut_whole();
}

// The boot loader has one partition and no second copy: a cut while it is rewritten leaves
// it neither old nor new. The environment still names the old slot, so the simulated boot
// goes on, but a real camera would have no boot loader to run. This pins that exposure.
TEST_F(PowerCut, CutWhileTheBootLoaderIsWrittenLeavesItTorn) {
    // Slot 2 without records: the boot loader's erase is the run's first flash change.
    CameraOptions options;
    options.bad = {{6, {0}}};
    ASSERT_EQ(camera_init(template_, options), 0);
    pack(true);
    const std::string old_uboot = flash(template_, "mtd0");
    const std::string env1 = flash(template_, "mtd1"), env2 = flash(template_, "mtd2");
    const std::string new_uboot = padded(bld_, kBlock);
    // Its two erase blocks, then the pages that hold boot-loader bytes (a torn page of
    // padding is as erased as a whole one).
    const uint64_t uboot_changes = 2 + (bld_.size() + 2047) / 2048;
    auto results = sweep(uboot_changes, [&](const std::string& work, int slot) {
        std::string uboot = flash(work, "mtd0");
        if (slot != 1) {
            return std::string("the new slot boots");
        }
        if (uboot == old_uboot || uboot.substr(0, kBlock) == new_uboot) {
            return std::string("uboot is whole");
        }
        if (flash(work, "mtd1") != env1 || flash(work, "mtd2") != env2) {
            return std::string("the environment changed");
        }
        return std::string();
    });
    for (const CutResult& r : results) {
        EXPECT_EQ(r.problem, "") << "cut at flash change " << r.k;
    }
}

}  // namespace
