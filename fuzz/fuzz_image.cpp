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
    static const int made = make_directory_path("/mnt/nand/riz2");
    (void)made;
    const image::Handle image(kPath);
    update::extract_config(image);
    image_list_info(image);
    check_img_crc(image);
    image_analysis(image, 0);
    fuzz::reset_journal();
    return 0;
}
