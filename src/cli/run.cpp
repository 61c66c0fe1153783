#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "boot/trial.h"
#include "cli/cli.h"
#include "cli/flash_lock.h"
#include "cli/options.h"
#include "cli/plan.h"
#include "cli/result_text.h"
#include "common/result_codes.h"
#include "compat/compat.h"
#include "env/env.h"
#include "image/image.h"
#include "image/stream.h"
#include "platform/sys.h"
#include "sign/sign.h"
#include "update/update.h"

namespace {

int log_result(int code, const char* result_text) {
    write_result_log(code, result_text);
    return code;
}

// The dry run writes no log: it ends with the text the log would echo.
int end_image_run(const Plan& plan, int code, const char* result_text) {
    if (plan.check) {
        fputs(result_text, stderr);
        return code;
    }
    return log_result(code, result_text);
}

// The option steps in command-line order, then the end of the parse. A failing step does
// not stop the others. true when the image operations may run; false once the help has
// been printed for a failed step, a refused option or an image path too long.
bool run_option_steps(const Plan& plan) {
    bool failed = false;
    for (size_t i = 0; i < plan.step_count; ++i) {
        const PlanStep& step = plan.steps[i];
        if (step.option->act(step.arg) != 0 && step.option->failure != nullptr) {
            fputs(step.option->failure, stderr);
            failed = true;
        }
    }
    if (plan.end == ParseEnd::kBadOption) {
        report_bad_option(plan);
        fputs("Error: Unknow option\n", stderr);  // the camera's wording: callers match it
        failed = true;
    } else if (!failed && plan.end == ParseEnd::kPathTooLong) {
        fprintf(stderr, "Error: image path longer than %zu characters\n", kImagePathSize - 1);
        failed = true;
    }
    if (failed) {
        print_help();
    }
    return !failed;
}

// The texts below keep the camera's wording ("infomation", "faild"): callers and the
// field match them.

// -l: the header's entries, then the signature trailer's. 0, or the listing's code.
int list_image(const image::Handle& image, const char* path) {
    printf("List upfw %s infomation.\n", path);
    const int code = image_list_info(image);
    if (code != 0) {
        fprintf(stderr, "List upfw %s infomation failed!\n", path);
        return code;
    }
    sign_list_image(image);
    return 0;
}

// --check: the update's checks up to its first erase. Its result text is the log's.
int check_image(const image::Handle& image, const char* path,
                const ComponentDigests* signed_digests, char* result_text) {
    printf("Check update %s \n", path);
    const int code = update::check_update(image, signed_digests);
    if (code == 0) {
        snprintf(result_text, kResultTextSize, "%s", "check passed, nothing written.\n");
    } else {
        format_update_result(code, result_text, kResultTextSize);
    }
    return code;
}

// -a: the configuration blob extracted and run. 0, or its code with the result text.
int analyse_image(const image::Handle& image, const char* path,
                  const ComponentDigests* signed_digests, char* result_text) {
    printf("Analysis image %s \n", path);
    const int code = image_analysis(image, 0, signed_digests);
    if (code != 0) {
        snprintf(result_text, kResultTextSize, "Analysis %s faild!\n", path);
    }
    return code;
}

// -u: the update run, after the result log of an earlier one is removed. Its code, with
// the result text.
int update_from_image(const image::Handle& image, const char* path,
                      const ComponentDigests* signed_digests, char* result_text) {
    printf("Begin update %s \n", path);
    if (sys::access(kResultLogPath, F_OK) == 0) {
        fputs("Has update, update again!", stderr);
        sys::system("rm -f /mnt/nand/upfw.log");
    }
    const int code = UPFW_run_update(image, signed_digests);
    format_update_result(code, result_text, kResultTextSize);
    return code;
}

// The name of the streamed image in messages and the result log.
constexpr const char* kStreamName = "stdin";

// --stream: the image read from standard input and installed into the slot that is not
// running, after the same refusals as -u's before its first erase: a bad key file, an
// open trial, the gate. 0, or the code with the result text.
int stream_image(char* result_text) {
    if (sys::isatty(STDIN_FILENO) == 1) {
        fputs(
            "Error: standard input is a terminal: --stream reads an upgrade image from it "
            "(update --stream < updateFM.bin): nothing written\n",
            stderr);
        snprintf(result_text, kResultTextSize, "no image on standard input!\n");
        return codes::kStreamRefused;
    }
    image::Stream stream(STDIN_FILENO);
    const image::Handle image(stream, kStreamName);
    if (!image.ok()) {
        if (image.stage() == image::OpenStage::kRead) {
            errno = image.error();
            perror("read standard input");
        }
        fprintf(stderr,
                "Error: standard input %s after %lld bytes, inside the %u-byte header: not an "
                "upgrade image, nothing written\n",
                image.stage() == image::OpenStage::kRead ? "failed" : "ended",
                static_cast<long long>(stream.position()), unsigned(kImageHeaderSize));
        snprintf(result_text, kResultTextSize, "no image on standard input!\n");
        return codes::kStreamRefused;
    }
    int code = update::check_stream_layout(image.header());
    if (code != 0) {
        snprintf(result_text, kResultTextSize, "stream refused!\n");
        return code;
    }
    KeyRing ring;
    code = keys_load(&ring, result_text, kResultTextSize);
    if (code == 0 && ring.count > 0 && sodium_init() < 0) {
        fputs("The signature check does not start\n", stderr);
        snprintf(result_text, kResultTextSize, "Signature of %s cannot be checked\n", kStreamName);
        code = codes::kFailed;
    }
    if (code == 0) {
        code = boot_trial_refuse_update(result_text, kResultTextSize);
    }
    if (code == 0) {
        code = upfw_check_image(image, result_text);
    }
    if (code != 0) {
        return code;
    }
    printf("Begin update %s \n", kStreamName);
    if (sys::access(kResultLogPath, F_OK) == 0) {
        fputs("Has update, update again!", stderr);
        sys::system("rm -f /mnt/nand/upfw.log");
    }
    code = UPFW_run_stream(stream, image, ring, result_text, kResultTextSize);
    if (result_text[0] == '\0') {
        format_update_result(code, result_text, kResultTextSize);
    }
    return code;
}

// --stream and --activate, alone or together: each ends the run at its failure; the result
// log records how the run ended.
int install_from_stream(const Plan& plan) {
    char result_text[kResultTextSize] = {};
    if (plan.list || plan.analysis || plan.update || plan.check) {
        fputs(
            "Error: --stream and --activate go with no other image option (-l, -a, -u, "
            "--check): nothing written\n",
            stderr);
        return codes::kStreamRefused;
    }
    if (plan.stream) {
        const int code = stream_image(result_text);
        if (code != 0 || !plan.activate) {
            return log_result(code, result_text);
        }
        result_text[0] = '\0';
    }
    int code = boot_trial_refuse_update(result_text, kResultTextSize);
    if (code == 0) {
        code = update::activate_install();
        format_update_result(code, result_text, kResultTextSize);
    }
    return log_result(code, result_text);
}

// The image operations in their fixed order: the signature and the gate, the listing,
// the dry run, the analysis, the update. 0 when none was asked for or all passed.
int run_image_operations(const Plan& plan) {
    if (plan.stream || plan.activate) {
        return install_from_stream(plan);
    }
    const char* path = plan.image_path;
    char result_text[kResultTextSize] = {};

    // Opened once, here, for every image step of the run; each step reports a failure to
    // open or read it in its own words.
    const bool uses_image = plan.list || plan.analysis || plan.update || plan.check;
    const image::Handle image(uses_image ? path : nullptr);
    if (plan.check) {
        // The dry run writes nothing: what the gate stores in the environment (the product
        // code) stays in memory, and neither the analysis nor the update runs.
        env::hold_saves();
    }
    // With trusted keys installed, the signature is checked first: before the gate, which
    // may store the product code, and before anything is extracted or written.
    ComponentDigests digests;
    bool verified = false;
    if (plan.analysis || plan.update || plan.check) {
        int code = sign_check_image(image, &digests, &verified, result_text, sizeof result_text);
        // An open boot trial refuses an update before the gate, which may store the
        // product code: nothing at all is written.
        if (code == 0 && (plan.update || plan.check)) {
            code = boot_trial_refuse_update(result_text, sizeof result_text);
        }
        if (code == 0) {
            code = upfw_check_image(image, result_text);
        }
        if (code != 0) {
            return end_image_run(plan, code, result_text);
        }
    }
    const ComponentDigests* signed_digests = verified ? &digests : nullptr;
    if (plan.list) {
        const int code = list_image(image, path);
        if (code != 0) {
            return code;  // not logged: the listing changes nothing
        }
    }
    if (plan.check) {
        return end_image_run(plan, check_image(image, path, signed_digests, result_text),
                             result_text);
    }
    if (plan.analysis) {
        const int code = analyse_image(image, path, signed_digests, result_text);
        if (code != 0) {
            return log_result(code, result_text);
        }
    }
    if (plan.update) {
        return log_result(update_from_image(image, path, signed_digests, result_text), result_text);
    }
    return 0;
}

}  // namespace

int run_plan(const Plan& plan) {
    // One command at a time changes the flash: the lock comes before the environment is
    // loaded, since each command saves its whole copy of it.
    if (plan_changes_flash(plan) && take_flash_lock() != 0) {
        return codes::kFlashLockBusy;
    }
    // A failed load leaves a default environment; what needs it reports its own failures.
    hs_env_load();
    const int code = run_option_steps(plan) ? run_image_operations(plan) : -1;
    hs_env_free();
    return code;
}

int update_main(int argc, char** argv) {
    Plan plan;
    if (parse_command_line(argc, argv, &plan) != 0) {
        return -1;
    }
    return run_plan(plan);
}
