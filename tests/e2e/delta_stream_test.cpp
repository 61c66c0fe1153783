// A delta image streamed into a camera that runs its base: the same flash and records as
// the full image streamed into its twin; refused with nothing written when the running
// slot does not hold the base; a delta that does not rebuild its component never gets
// records; a power cut anywhere leaves a camera that boots.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/result_codes.h"
#include "sim/camera/camera.h"
#include "sim/sim.h"
#include "support/camera.h"
#include "support/image.h"
#include "support/keys.h"
#include "support/run.h"
#include "tools/pack.h"

namespace ts = testing_support;

namespace {

constexpr VersionWord kBase = 0x2b070051;
constexpr VersionWord kNew = 0x2b070052;

// Each change in the middle of bytes: a few bytes rewritten, some inserted.
std::string edited(std::string s, size_t at, const std::string& insert) {
    s[at] = char(s[at] ^ 0x5a);
    s.insert(at + 1000, insert);
    return s;
}

std::string copy_camera(const std::string& root) {
    const std::string copy = ts::make_temp_dir() + "/camera";
    std::filesystem::copy(root, copy, std::filesystem::copy_options::recursive);
    return copy;
}

// Sets key=value in ROOT/dev/mtdN.conf of the camera at root.
void device_conf(const std::string& root, int mtd, const std::string& key,
                 const std::string& value) {
    sim::set_root(root);
    ts::set_device_conf(mtd, key, value);
}

std::string booted(const std::string& root) {
    return ts::run({ts::camera_sim_exe(), "boot", root}).out;
}

bool has_records(const std::string& root, int slot) {
    const std::string status = ts::update_sim(root, {"--status"}).out;
    return status.find("ker" + std::to_string(slot) + "_version=") != std::string::npos ||
           status.find("fs" + std::to_string(slot) + "_version=") != std::string::npos;
}

class DeltaStream : public testing::Test {
  protected:
    void SetUp() override {
        if (!TESTS_CAN_SPAWN) {
            GTEST_SKIP() << "cannot start the built tools here";
        }
        work_ = ts::make_temp_dir();
        key_ = ts::make_test_key(work_, "maker", 1);
        ker_ = ts::pattern_bytes(150000, 2);
        fs_ = ts::pattern_bytes(500000, 3);
    }

    // The base image, and the new one: its kernel (given, or the base's edited) and file
    // system edited, a configuration blob added.
    std::string base_image(VersionWord fs_version = kBase, bool sign = false) {
        return ts::build_image(work_,
                               {{kCompKer, ker_, kBase, ts::kPassingFsDate},
                                {kCompFs, fs_, fs_version, ts::kPassingFsDate}},
                               0, sign ? key_.secret_file : "");
    }
    std::string new_image(bool sign, const std::string* ker = nullptr) {
        const DateWord date = make_date(2024, 2, 1);
        return ts::build_image(
            work_,
            {{kCompKer, ker != nullptr ? *ker : edited(ker_, ker_.size() / 2, "KERNEL"), kNew,
              date},
             {kCompFs, edited(fs_, fs_.size() * 3 / 5, ts::pattern_bytes(6000, 9)), kNew, date},
             {kCompTool, "settings", kNew, date}},
            0, sign ? key_.secret_file : "");
    }
    std::string delta_of(const std::string& base, const std::string& image) {
        ts::write_file(work_ + "/old.img", base);
        ts::write_file(work_ + "/new.img", image);
        const auto r = ts::run_main(
            upfw_pack_main, "upfw-pack",
            {"delta", work_ + "/old.img", work_ + "/new.img", "-o", work_ + "/delta.img"});
        EXPECT_EQ(r.status, 0) << r.err;
        return ts::read_file(work_ + "/delta.img");
    }

    // A camera that runs the base: installed by -u into slot 2 and booted.
    std::string camera_on_base(const std::string& base, const CameraOptions& options = {},
                               bool keyed = false) {
        const std::string root = ts::make_temp_dir() + "/camera";
        EXPECT_EQ(camera_init(root, options), 0);
        if (keyed) {
            ts::install_key_file(root, "maker.pub", key_.public_text);
        }
        ts::write_file(root + "/dev/shm/updateFM.bin", base);
        const auto u = ts::update_sim(root, {"-u"});
        EXPECT_EQ(u.status, 0) << u.err;
        EXPECT_EQ(booted(root), "boot: kernel ker2 rootfs fs2\n");
        return root;
    }

    ts::RunResult stream(const std::string& root, const std::string& bytes,
                         const std::map<std::string, std::string>& env = {}) {
        const std::string path = ts::make_temp_dir() + "/in.bin";
        ts::write_file(path, bytes);
        return ts::update_sim_stdin(root, {"--stream"}, path, env);
    }

    std::string work_;
    ts::TestKey key_;
    std::string ker_;
    std::string fs_;
};

TEST_F(DeltaStream, LeavesTheFlashAndRecordsTheFullImageLeaves) {
    std::string other_kernel(151552, '\0');
    std::mt19937 rng(11);
    for (char& b : other_kernel) {
        b = char(rng() & 0xFF);
    }
    const std::string same_kernel = ker_;
    struct Case {
        const char* name;
        bool sign;
        std::vector<std::pair<int, std::vector<unsigned>>> bad;
        std::string worn;  // fs1's fail list: a block that wears out as it is written
        const std::string* ker = nullptr;
        const char* carried;
    };
    const std::vector<Case> cases = {
        {"unsigned", false, {}, "", nullptr, "ker: delta fs: delta tool: whole"},
        {"signed, a key installed", true, {}, "", nullptr, "ker: delta fs: delta tool: whole"},
        // The base lies past bad blocks in ker2 and fs2, the target past those of fs1.
        {"bad blocks in the base and in the target",
         false,
         {{4, {0}}, {6, {1, 2}}, {5, {0}}},
         "",
         nullptr,
         "ker: delta fs: delta tool: whole"},
        {"a block of fs1 that wears out",
         true,
         {{6, {1}}},
         "write:75",
         nullptr,
         "ker: delta fs: delta tool: whole"},
        {"the kernel unchanged", false, {}, "", &same_kernel, "ker: delta fs: delta tool: whole"},
        {"the kernel sent whole", false, {}, "", &other_kernel, "ker: whole fs: delta tool: whole"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string base = base_image(kBase, c.sign);
        const std::string image = new_image(c.sign, c.ker);
        const std::string delta = delta_of(base, image);
        std::string carried;
        for (int i = 0; i < kComponentCount; ++i) {
            const uint32_t how = ts::le32_at(delta, 40 + 8 * size_t(i));
            if (how != 0) {
                carried += std::string(carried.empty() ? "" : " ") + kComponentNames[i] +
                           (how == 2 ? ": delta" : ": whole");
            }
        }
        EXPECT_EQ(carried, c.carried);
        CameraOptions options;
        options.bad = c.bad;
        const std::string by_full = camera_on_base(base, options, c.sign);
        if (!c.worn.empty()) {
            device_conf(by_full, 5, "fail", c.worn);
        }
        const std::string by_delta = copy_camera(by_full);

        const auto full = stream(by_full, image);
        ASSERT_EQ(full.status, 0) << full.err;
        const auto rebuilt = stream(by_delta, delta);
        ASSERT_EQ(rebuilt.status, 0) << rebuilt.err;
        EXPECT_EQ(rebuilt.out, full.out);
        EXPECT_EQ(rebuilt.err, full.err);
        EXPECT_LT(delta.size(), image.size() / 4);
        for (int mtd = 0; mtd <= 10; ++mtd) {
            EXPECT_TRUE(ts::read_file(by_delta + "/dev/mtd" + std::to_string(mtd)) ==
                        ts::read_file(by_full + "/dev/mtd" + std::to_string(mtd)))
                << "mtd" << mtd;
        }
        EXPECT_EQ(ts::update_sim(by_delta, {"--status"}).out,
                  ts::update_sim(by_full, {"--status"}).out);
        ASSERT_EQ(ts::update_sim(by_delta, {"--activate"}).status, 0);
        EXPECT_EQ(booted(by_delta), "boot: kernel ker1 rootfs fs1\n");
    }
}

TEST_F(DeltaStream, RefusesWhatDoesNotRebuildTheSignedImage) {
    const std::string base = base_image();
    const std::string image = new_image(false);
    const std::string delta = delta_of(base, image);
    const uint32_t ker_delta = ts::le32_at(delta, 44 + 8 * kCompKer);
    const uint32_t fs_delta = ts::le32_at(delta, 44 + 8 * kCompFs);
    const size_t fs_at = 128 + 2048 + ker_delta;
    const std::string prepared = camera_on_base(base);
    std::string flipped_delta = delta;
    flipped_delta[fs_at + fs_delta / 2] = char(flipped_delta[fs_at + fs_delta / 2] ^ 0x10);
    std::string header_changed = delta;
    header_changed[20] = char(header_changed[20] ^ 1);
    // Each refusal on a fresh copy of the camera that runs the base.
    struct Refusal {
        const char* name;
        std::string bytes;
        std::string conf_key;  // of fs2 (mtd6), the running file system
        std::string conf_value;
        long flip_at;            // a byte of fs2 flipped, or -1
        VersionWord other_base;  // a camera on another base instead, or 0
        int status;
        std::string err;
        bool nothing_written;
    };
    const int kFsWriterFailed = codes::kImageReadFailed | codes::kWriterBit | codes::kFileSystemBit;
    const std::vector<Refusal> refusals = {
        {"the running slot on another version", delta, "", "", -1, 0x2b070050, 231,
         "Error: the running slot's fs2 is 43.7.0.80 of 501760 bytes, not the delta's base "
         "43.7.0.81 of 501760 bytes: send the full image: nothing written\n",
         true},
        {"a flipped byte in the running slot", delta, "", "", 250000, 0, 231,
         "does not hold the delta's base", true},
        {"a base that reads back with an error", delta, "fail", "read", -1, 0, 231,
         "Error: the running slot's fs2 cannot be read as the delta's base: send the full "
         "image: nothing written\n",
         true},
        {"a damaged delta header", header_changed, "", "", -1, 0, 234,
         "Error: standard input is a delta image that does not hold together (damaged delta "
         "header): nothing written\n",
         true},
        {"a delta cut short", delta.substr(0, fs_at + fs_delta / 2), "", "", -1, 0, kFsWriterFailed,
         "Error: the delta of fs does not rebuild it: cut short\n", false},
        {"a damaged byte of a delta", flipped_delta, "", "", -1, 0, kFsWriterFailed,
         "Error: the delta of fs does not rebuild it: ", false},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        const std::string root =
            r.other_base != 0 ? camera_on_base(base_image(r.other_base)) : copy_camera(prepared);
        if (!r.conf_key.empty()) {
            device_conf(root, 6, r.conf_key, r.conf_value);
        }
        if (r.flip_at >= 0) {
            std::string fs2 = ts::read_file(root + "/dev/mtd6");
            fs2[size_t(r.flip_at)] = char(fs2[size_t(r.flip_at)] ^ 1);
            ts::write_file(root + "/dev/mtd6", fs2);
        }
        const std::vector<std::string> before = ts::partition_bytes(root);
        const std::string status = ts::update_sim(root, {"--status"}).out;
        const auto got = stream(root, r.bytes);
        EXPECT_EQ(got.status & 0xff, r.status & 0xff) << got.err;
        EXPECT_NE(got.err.find(r.err), std::string::npos) << got.err;
        // Refused before the first erase (the gate stores the product code, as for any
        // image), or the other slot's records removed first.
        if (r.nothing_written) {
            const std::string changed = ts::changed_partitions(root, before);
            EXPECT_TRUE(changed == "" || changed == "mtd1 mtd2") << changed;
            EXPECT_EQ(ts::update_sim(root, {"--status"}).out, status);
        } else {
            EXPECT_FALSE(has_records(root, 1));
        }
        EXPECT_EQ(booted(root), "boot: kernel ker2 rootfs fs2\n");
        EXPECT_NE(ts::update_sim(root, {"--activate"}).status, 0);
    }
}

TEST_F(DeltaStream, APowerCutAnywhereLeavesACameraThatBoots) {
    ker_ = ts::pattern_bytes(20000, 4);
    fs_ = ts::pattern_bytes(60000, 5);
    const std::string base = base_image();
    const std::string delta = delta_of(base, new_image(false));
    const std::string prepared = camera_on_base(base);
    int cuts = 0;
    for (int k = 1; k < 10000; ++k) {
        const std::string root = copy_camera(prepared);
        const auto r = stream(root, delta, {{"UPDATE_SIM_POWERCUT", std::to_string(k)}});
        if (r.status != 128 + 9) {
            EXPECT_EQ(r.status, 0) << "cut " << k << ": " << r.err;
            break;
        }
        ++cuts;
        ASSERT_EQ(booted(root), "boot: kernel ker2 rootfs fs2\n") << "cut " << k;
        // Whatever the cut left, a new stream installs.
        if (k % 16 == 1) {
            const auto again = stream(root, delta);
            ASSERT_EQ(again.status, 0) << "cut " << k << ": " << again.err;
        }
    }
    EXPECT_GT(cuts, 40);
}

}  // namespace
