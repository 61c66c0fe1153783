// Ends the guest with an exit status for the host: a write to qemu's isa-debug-exit port
// makes qemu exit with (code << 1) | 1. Usage: vm-exit CODE.
#include <sys/io.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vm-exit CODE\n");
        return 2;
    }
    const int code = std::atoi(argv[1]);
    if (ioperm(0xf4, 4, 1) != 0) {
        std::perror("vm-exit: ioperm");
        return 1;
    }
    outb(static_cast<unsigned char>(code), 0xf4);
    // Only reached when qemu has no isa-debug-exit device.
    std::fprintf(stderr, "vm-exit: the machine did not stop\n");
    return 1;
}
