#include "update/nand_partition.h"

#include <fcntl.h>

#include <cstdio>
#include <cstring>

#include "common/result_codes.h"

namespace update {

int open_partition(const char (&dev)[32], flash::Device* device) {
    char node[sizeof dev + 1] = {};
    memcpy(node, dev, sizeof dev);
    switch (device->open(node, O_RDWR)) {
        case flash::Device::Opened::kOpenFailed:
            perror("open flash");
            return codes::kFlashOpenFailed;
        case flash::Device::Opened::kInfoFailed:
            perror("MEMGETINFO");
            return codes::kFlashInfoFailed;
        case flash::Device::Opened::kYes:
            break;
    }
    if (!flash::nand_geometry_accepted(device->info())) {
        fputs("Unknown flash (not normal NAND)\n", stderr);
        return codes::kFlashUnknown;
    }
    return codes::kOk;
}

}  // namespace update
