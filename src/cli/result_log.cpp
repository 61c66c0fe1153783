#include <fcntl.h>

#include <cstdio>
#include <cstring>

#include "cli/cli.h"
#include "platform/fresh_file.h"
#include "platform/sys.h"

namespace {

constexpr size_t kFieldSize = 256;

}  // namespace

int write_result_log(int32_t code, const char* text) {
    if (text == nullptr) {
        text = "";
    }
    char field[kFieldSize];
    memset(field, 0, sizeof field);
    // Created anew, never through a link: a link planted at the path would have root
    // truncate and write the file it points to.
    int fd = create_fresh_file(kResultLogPath, 0666);
    if (fd < 0) {
        perror("open /mnt/nand/upfw.log");
        return -1;
    }
    snprintf(field, sizeof field, "%d\n", code);
    if (sys::write(fd, field, sizeof field) <= 0) {
        perror("write /mnt/nand/upfw.log");
        sys::close(fd);
        return -1;
    }
    // Echoed so that the outcome of a logged run shows on the console.
    fputs(text, stderr);
    memset(field, 0, sizeof field);
    snprintf(field, sizeof field, "%s", text);
    ssize_t written = sys::write(fd, field, sizeof field);
    if (written < 0) {
        perror("write upfw.log");
        sys::close(fd);
        return -1;
    }
    sys::close(fd);
    return int(written);
}
