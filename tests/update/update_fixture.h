// Fixtures of the update engine's tests: raw NAND devices in a simulated root, captured
// output, deterministic component bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "image/image.h"
#include "image/stream.h"
#include "sign/sign.h"
#include "sim/sim.h"
#include "support/run.h"
#include "update/update.h"

namespace update_test {

struct Output {
    int code = 0;
    std::string out;
    std::string err;
};

// Runs fn with standard output and standard error captured.
template <typename F>
Output capture(F&& fn) {
    Output o;
    fflush(nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    o.code = fn();
    fflush(nullptr);
    o.err = testing::internal::GetCapturedStderr();
    o.out = testing::internal::GetCapturedStdout();
    return o;
}

// n bytes that differ from page to page and from 0xFF, so a misplaced page shows.
inline std::string pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = char((x >> 16) & 0x7F);  // never 0xFF
    }
    return s;
}

// Compares flash-sized byte strings, naming the first difference instead of printing both.
inline testing::AssertionResult same_bytes(const std::string& got, const std::string& want) {
    if (got == want) {
        return testing::AssertionSuccess();
    }
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) {
        ++i;
    }
    auto at = [](const std::string& s, size_t k) {
        return k < s.size() ? std::to_string(uint8_t(s[k])) : std::string("end");
    };
    return testing::AssertionFailure()
           << "sizes " << got.size() << " and " << want.size() << ", first difference at offset "
           << i << ": " << at(got, i) << " instead of " << at(want, i);
}

// A NAND device ROOT/dev/NAME of `blocks` erase blocks, filled with old content.
inline void make_nand(const std::string& root, const std::string& name, uint32_t blocks,
                      uint32_t erasesize, const std::string& extra_conf = "",
                      uint32_t writesize = 2048, uint32_t oobsize = 64) {
    testing_support::write_file(root + "/dev/" + name, pattern(size_t(blocks) * erasesize, 99));
    testing_support::write_file(root + "/dev/" + name + ".conf",
                                "type=nand\nerasesize=" + std::to_string(erasesize) +
                                    "\nwritesize=" + std::to_string(writesize) +
                                    "\noobsize=" + std::to_string(oobsize) + "\n" + extra_conf);
}

inline void add_conf(const std::string& root, const std::string& name, const std::string& line) {
    std::string path = root + "/dev/" + name + ".conf";
    testing_support::write_file(path, testing_support::read_file(path) + line + "\n");
}

inline std::string flash(const std::string& root, const std::string& name) {
    return testing_support::read_file(root + "/dev/" + name);
}

// The update of the image at path as the tool runs it: the signature check first
// (nothing is checked when no key is installed), its verified digests handed to the run.
inline int run_update_as_tool(const char* path) {
    const image::Handle image(path);
    ComponentDigests digests;
    bool verified = false;
    char text[256];
    int code = sign_check_image(image, &digests, &verified, text, sizeof text);
    return code != 0 ? code : UPFW_run_update(image, verified ? &digests : nullptr);
}

// The streaming install of the image read from fd as the tool runs it, after its layout
// check (without the gate, as run_update_as_tool), and then, with activate, --activate.
inline int run_stream_as_tool(int fd, bool activate) {
    image::Stream stream(fd);
    const image::Handle image(stream, "stdin");
    KeyRing ring;
    char text[256] = {};
    int code = update::check_stream_layout(image.header());
    if (code == 0) {
        code = keys_load(&ring, text, sizeof text);
    }
    if (code == 0 && sodium_init() < 0) {
        code = -1;
    }
    if (code == 0) {
        code = UPFW_run_stream(stream, image, ring, text, sizeof text);
    }
    if (code == 0 && activate) {
        code = update::activate_install();
    }
    return code;
}

}  // namespace update_test
