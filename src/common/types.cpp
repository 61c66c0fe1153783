#include "common/types.h"

#include <cstring>

int partition_index(const char* name) {
    for (int i = 0; i < kPartitionCount; ++i) {
        if (strcmp(name, kPartitionNames[i]) == 0) {
            return i;
        }
    }
    return -1;
}
