#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "cli/cli.h"
#include "cli/flash_lock.h"
#include "cli/result_text.h"
#include "cli/run_state.h"
#include "common/result_codes.h"
#include "compat/compat.h"
#include "env/env.h"
#include "image/image.h"
#include "platform/sys.h"
#include "sign/sign.h"
#include "update/update.h"

namespace {

[[noreturn]] void log_and_exit(int code, const char* result_text) {
    write_result_log(code, result_text);
    exit(code);
}

// The dry run writes no log: it ends with the text the log would echo.
[[noreturn]] void end_run(const RunState& state, int code, const char* result_text) {
    if (state.check != 0) {
        fputs(result_text, stderr);
        exit(code);
    }
    log_and_exit(code, result_text);
}

}  // namespace

void update_main(int argc, char** argv) {
    // One command at a time changes the flash: the lock comes before the environment is
    // loaded, since each command saves its whole copy of it.
    if (command_line_changes_flash(argc, argv) && take_flash_lock() != 0) {
        exit(codes::kFlashLockBusy);
    }
    // A failed load leaves a default environment; what needs it reports its own failures.
    hs_env_load();
    scan_options(argc, argv);

    RunState& state = run_state();
    const char* path = state.image_path;
    char result_text[kResultTextSize] = {};

    // Opened once, here, for every image step of the run; each step reports a failure to
    // open or read it in its own words.
    const bool uses_image =
        state.list != 0 || state.analysis != 0 || state.update != 0 || state.check != 0;
    const image::Handle image(uses_image ? path : nullptr);
    if (state.check != 0) {
        // The dry run writes nothing: what the gate stores in the environment (the product
        // code) stays in memory, and neither the analysis nor the update runs.
        hs_env_hold_saves();
    }
    // With trusted keys installed, the signature is checked first: before the gate, which
    // may store the product code, and before anything is extracted or written.
    ComponentDigests digests;
    bool verified = false;
    if (state.analysis != 0 || state.update != 0 || state.check != 0) {
        int code = sign_check_image(image, &digests, &verified, result_text, sizeof result_text);
        if (code == 0) {
            code = upfw_check_image(image, result_text);
        }
        if (code != 0) {
            end_run(state, code, result_text);
        }
    }
    const ComponentDigests* signed_digests = verified ? &digests : nullptr;
    if (state.list != 0) {
        printf("List upfw %s infomation.\n", path);
        int code = image_list_info(image);
        if (code != 0) {
            fprintf(stderr, "List upfw %s infomation failed!\n", path);
            exit(code);
        }
        sign_list_image(image);
    }
    if (state.check != 0) {
        printf("Check update %s \n", path);
        int code = update::check_update(image);
        if (code == 0) {
            snprintf(result_text, sizeof result_text, "%s", "check passed, nothing written.\n");
        } else {
            format_update_result(code, result_text, sizeof result_text);
        }
        end_run(state, code, result_text);
    }
    if (state.analysis != 0) {
        printf("Analysis image %s \n", path);
        int code = image_analysis(image, 0, signed_digests);
        if (code != 0) {
            snprintf(result_text, sizeof result_text, "Analysis %s faild!\n", path);
            log_and_exit(code, result_text);
        }
    }
    if (state.update != 0) {
        printf("Begin update %s \n", path);
        if (sys::access(kResultLogPath, F_OK) == 0) {
            fputs("Has update, update again!", stderr);
            sys::system("rm -f /mnt/nand/upfw.log");
        }
        int code = UPFW_run_update(image, signed_digests);
        format_update_result(code, result_text, sizeof result_text);
        log_and_exit(code, result_text);
    }
    hs_env_free();
    exit(0);
}
