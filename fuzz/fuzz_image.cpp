// Arbitrary upgrade image files: header read, listing, CRC check, analysis, and the update
// run's extraction of the configuration blob.
#include <cstddef>
#include <cstdint>

#include "common/types.h"
#include "harness.h"
#include "image/image.h"
#include "image/image_format.h"
#include "update/update.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* kPath = "/dev/shm/fuzz.bin";
    fuzz::put_file(kPath, data, size);
    UpgradeImageHeader header;
    static const int made = make_directory_path("/mnt/nand/riz2");
    (void)made;
    if (image_get_header_info(kPath, &header) == 0) {
        update_extract_config(kPath, header);
    }
    image_list_info(kPath);
    check_img_crc(kPath);
    image_analysis(kPath, 0);
    fuzz::reset_journal();
    return 0;
}
