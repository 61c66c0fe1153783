// Arbitrary upgrade image files: header read, listing, CRC check, analysis, and the update
// run's extraction of the configuration blob.
#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/types.h"
#include "harness.h"
#include "image/image.h"
#include "image/image_format.h"
#include "platform/sys.h"
#include "update/update.h"

namespace {

// As the update run does after the CRC check: every present "tool" entry is copied out.
void extract_config(const char* path, const UpgradeImageHeader& header) {
    static const int made = make_directory_path("/mnt/nand/riz2");
    (void)made;
    int fd = sys::open(path, O_RDONLY);
    if (fd < 0) {
        return;
    }
    for (int i = 0; i < kComponentCount; ++i) {
        ImageEntry entry = image_entry(header, i);
        if (entry.present() && strcmp(entry.name, kComponentNames[kCompTool]) == 0) {
            image_extract_data(fd, "/mnt/nand/riz2/FYI_config.bin", entry.offset, entry.size);
        }
    }
    sys::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* kPath = "/dev/shm/fuzz.bin";
    fuzz::put_file(kPath, data, size);
    UpgradeImageHeader header;
    if (image_get_header_info(kPath, &header) == 0) {
        extract_config(kPath, header);
    }
    image_list_info(kPath);
    check_img_crc(kPath);
    image_analysis(kPath, 0);
    fuzz::reset_journal();
    return 0;
}
