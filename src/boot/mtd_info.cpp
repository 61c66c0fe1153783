// Device nodes of the partitions, from the kernel's MTD table.
#include <cstdio>
#include <cstring>

#include "boot/mtd_info.h"
#include "common/text.h"
#include "env/env.h"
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

// The quoted name of a /proc/mtd line (`mtd4: 00080000 00020000 "ker2"`) is exactly
// name. A name only contained in the line ("fs1" in "xfs1", or in another column) is
// another partition's: writing there would overwrite it.
bool names_partition(const char* line, const char* name) {
    const char* open = strchr(line, '"');
    if (open == nullptr) {
        return false;
    }
    const char* close = strchr(open + 1, '"');
    size_t n = strlen(name);
    return close != nullptr && size_t(close - open - 1) == n && strncmp(open + 1, name, n) == 0;
}

// The device name of the first line of the pipeline whose quoted name is the partition's:
// the text before the first ":". Empty when no line names it.
void find_device(FILE* stream, const char* name, char* device, size_t cap) {
    device[0] = '\0';
    char line[kLineSize];
    bool found = false;
    // Read to the end, so that the commands of the pipeline finish writing.
    while (fgets(line, sizeof line, stream) != nullptr) {
        if (found || !names_partition(line, name)) {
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

int mtd_check_target(const MtdPartitionInfo info[kPartitionCount], int target, Slot running) {
    const MtdPartitionInfo& mine = info[target];
    const size_t cap = sizeof mine.dev;
    if (strncmp(mine.dev, kDevPrefix, cap) == 0) {
        return 0;  // not listed: no device to share; the writer cannot open "/dev/"
    }
    for (int other = 0; other < kPartitionCount; ++other) {
        if (other == target || strncmp(info[other].dev, mine.dev, cap) != 0) {
            continue;
        }
        const bool of_running = (running == 1 && (other == kPartKer1 || other == kPartFs1)) ||
                                (running == 2 && (other == kPartKer2 || other == kPartFs2));
        fprintf(stderr, "Error: %s is listed on %.*s, the device of %s%s too: nothing is written\n",
                kPartitionNames[target], int(cap), mine.dev, of_running ? "the running " : "",
                kPartitionNames[other]);
        return -1;
    }
    for (const char* node : kEnvDeviceNodes) {
        if (strncmp(node, mine.dev, cap) == 0) {
            fprintf(stderr,
                    "Error: %s is listed on %s, where the environment is kept: nothing is "
                    "written\n",
                    kPartitionNames[target], node);
            return -1;
        }
    }
    return 0;
}
