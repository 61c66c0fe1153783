// Arbitrary upgrade image files: header read, listing, CRC check and analysis.
#include <cstddef>
#include <cstdint>

#include "harness.h"
#include "image/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* kPath = "/dev/shm/fuzz.bin";
    fuzz::put_file(kPath, data, size);
    UpgradeImageHeader header;
    image_get_header_info(kPath, &header);
    image_list_info(kPath);
    check_img_crc(kPath);
    image_analysis(kPath, 0);
    return 0;
}
