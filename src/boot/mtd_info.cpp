// Device nodes of the partitions, from the kernel's MTD table.
#include <cstdio>
#include <cstring>

#include "boot/boot.h"
#include "common/text.h"
#include "platform/sys.h"

namespace {

constexpr const char* kProcMtd = "/proc/mtd";
constexpr const char* kDevPrefix = "/dev/";
constexpr int kLineSize = 1024;

// Closes the pipeline on every return.
struct Pipe {
    FILE* stream;
    ~Pipe() {
        if (stream != nullptr) {
            sys::pclose(stream);
        }
    }
};

// The device name of the first line of the pipeline that names the partition: the text
// before the first ":" (the whole line when it has none). Empty when no line names it.
void find_device(FILE* stream, const char* name, char* device, size_t cap) {
    device[0] = '\0';
    char line[kLineSize];
    bool found = false;
    // Read to the end, so that the commands of the pipeline finish writing.
    while (fgets(line, sizeof line, stream) != nullptr) {
        if (found || strstr(line, name) == nullptr) {
            continue;
        }
        found = true;
        line[strcspn(line, ":\n")] = '\0';
        if (!text_copy(device, cap, line)) {
            fprintf(stderr, "Error: MTD device name of %s is too long: %s\n", name, line);
            device[0] = '\0';
        }
    }
}

}  // namespace

int get_mtd_info(MtdPartitionInfo info[kPartitionCount]) {
    memset(info, 0, sizeof(MtdPartitionInfo) * kPartitionCount);
    const size_t prefix = strlen(kDevPrefix);
    for (int i = 0; i < kPartitionCount; ++i) {
        MtdPartitionInfo& entry = info[i];
        text_copy(entry.name, kPartitionNames[i]);
        char command[128];
        snprintf(command, sizeof command, "cat %s | grep %s \n", kProcMtd, kPartitionNames[i]);
        Pipe pipe{sys::popen(command, "r")};
        if (pipe.stream == nullptr) {
            perror("popen /proc/mtd");
            return -1;
        }
        memcpy(entry.dev, kDevPrefix, prefix);
        find_device(pipe.stream, kPartitionNames[i], entry.dev + prefix, sizeof entry.dev - prefix);
    }
    return 0;
}
