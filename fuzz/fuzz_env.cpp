// Arbitrary bytes in both environment copies, then load, lookups, a set and a print.
//
// Input: byte 0 selects which copies get a valid CRC (bit 0: copy 1, bit 1: copy 2),
// whether the loaded environment gets a set (bit 2), and whether the data area after the
// input is filled with 'x' rather than zero (bit 3), so that an entry runs to the last
// byte of the copy without a terminator. The rest is split in two halves that become
// the first bytes of each copy from the flag byte on. Making the CRC valid half of the
// time lets the entry walk see the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/crc32.h"
#include "env/env.h"
#include "harness.h"
#include "image/image_format.h"

namespace {

void place_copy(const char* node, const uint8_t* bytes, size_t n, bool good_crc, bool filled) {
    std::vector<uint8_t> copy(kEnvCopySize, filled ? uint8_t('x') : uint8_t(0));
    size_t take = n < kEnvCopySize - 4 ? n : kEnvCopySize - 4;
    memcpy(copy.data() + 4, bytes, take);
    uint32_t crc = crc32_update(0, copy.data() + kEnvDataOffset, kEnvDataCapacity);
    put_le32(copy.data(), good_crc ? crc : ~crc);
    fuzz::put_flash(node, copy.data(), copy.size());
}

// An entry the walk hands out must end where it says.
void check_entry(const char* entry, size_t len, void*) {
    if (strlen(entry) != len) {
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    uint8_t mode = data[0];
    const uint8_t* rest = data + 1;
    size_t half = (size - 1) / 2;
    const bool filled = (mode & 8) != 0;
    place_copy("/dev/mtd1", rest, half, (mode & 1) != 0, filled);
    place_copy("/dev/mtd2", rest + half, size - 1 - half, (mode & 2) != 0, filled);

    if (hs_env_load() == 0) {
        hs_getenv("bootargs");
        hs_getenv("bootcmd");
        hs_getenv("boot");
        hs_getenv("");
        if ((mode & 4) != 0) {
            hs_setenv("sn", "fuzz");
        }
        hs_printenv();
        env::for_each(check_entry, nullptr);
    } else {
        hs_getenv("bootargs");
        hs_setenv("sn", "fuzz");
        hs_printenv();
    }
    hs_env_free();
    return 0;
}
