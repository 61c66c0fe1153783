// update-sim: the tool linked with the simulated camera.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "common/types.h"
#include "sim/sim.h"

namespace {

// The absolute paths of the command line: an image among them is taken inside the camera.
std::vector<std::string> absolute_arguments;

bool is_regular_file(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// After a failed run, names an absolute path that the camera lacks but this computer
// has: the likely image, looked up inside the camera. The tool's own messages stay as
// they are; this line comes after them.
void hint_at_exit(int status, void* /*unused*/) {
    if (status == 0) {
        return;
    }
    for (const std::string& path : absolute_arguments) {
        const std::string in_camera = sim::resolve(path);
        struct stat st;
        if (::lstat(in_camera.c_str(), &st) != 0 && is_regular_file(path)) {
            std::fflush(stdout);
            std::fprintf(stderr,
                         "update-sim: %s is looked up inside the camera, as %s, which does not "
                         "exist; name a file of this computer by a relative path\n",
                         path.c_str(), in_camera.c_str());
        }
    }
}

// After the tool's help: what update-sim adds to the camera's tool.
void print_simulator_help(const std::string& dir) {
    std::printf(

        "update-sim runs this tool against a simulated camera: a folder that holds the\n"
        "camera's flash, kernel files and devices, made by camera-sim init DIR.\n"
        "UPDATE_SIM_ROOT names it (default: ./camera, camera in the current directory);\n"
        "absolute paths, the image's included, are taken inside it. The folder now: %s\n",
        dir.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = sim::root_from_environment();
    // The help needs no camera; -h, which the camera's tool does not know, is its alias.
    const bool help =
        argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
    if (help && !sim::holds_camera(dir)) {
        std::printf("Tarvex update version: %s\n", kToolVersion);
        print_help();
        print_simulator_help(dir);
        return 0;
    }
    if (!sim::holds_camera(dir) || !sim::init_from_environment()) {
        std::fprintf(stderr,
                     "update-sim: no simulated camera at %s (create one with: camera-sim init "
                     "%s)\n",
                     dir.c_str(), dir.c_str());
        return 125;
    }
    static char help_option[] = "--help";
    if (help) {
        argv[1] = help_option;
    }
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '/') {
            absolute_arguments.emplace_back(argv[i]);
        }
    }
    ::on_exit(hint_at_exit, nullptr);
    // Scanned with the camera's program name, so option diagnostics read as there.
    static char name[] = "update";
    argv[0] = name;
    const int status = update_main(argc, argv);
    if (help && status == 0) {
        print_simulator_help(dir);
    }
    return status;
}
