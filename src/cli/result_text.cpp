#include "cli/result_text.h"

#include <cstdio>

#include "common/result_codes.h"

namespace {

struct ResultMessage {
    int32_t code;
    const char* text;
};

// The texts as the camera has always logged them, "faild" and "dismatch" included: the
// update server and the field read the result log by these words. -5 has no message: it
// is logged in the ErrCode form like every unknown code.
constexpr ResultMessage kResultMessages[] = {
    {codes::kOk, "update success!"},
    {codes::kFailed, "update faild!"},
    {codes::kVerifyFailed, "verify update firmware faild!"},
    {codes::kAnalysisFailed, "analysis update firmware faild!"},
    {codes::kPtbFailed, "update ptb partition faild!"},
    {codes::kBldFailed, "update bld partition faild!"},
    {codes::kHalFailed, "update hal partition faild!"},
    {codes::kDspFailed, "update dsp partition faild!"},
    {codes::kKernelFailed, "update kernel partition faild!"},
    {codes::kFilesysFailed, "update filesys partition faild!"},
    {codes::kCmdlineFailed, "update cmdline faild!"},
    {codes::kKernel1Mismatch, "kernel 1 version mismatch!"},
    {codes::kKernel2Mismatch, "kernel 2 version mismatch!"},
    {codes::kDdrMismatch, "ddr dismatch!"},
    {codes::kStreamRefused, "stream refused!"},
    {codes::kStreamCut, "stream cut short!"},
    {codes::kDeltaBase, "delta base mismatch!"},
    {codes::kNoInstall, "no install to activate!"},
};

}  // namespace

const char* update_result_message(int32_t code) {
    for (const ResultMessage& m : kResultMessages) {
        if (m.code == code) {
            return m.text;
        }
    }
    return nullptr;
}

void format_update_result(int32_t code, char* out, size_t cap) {
    const char* message = update_result_message(code);
    if (message != nullptr) {
        snprintf(out, cap, "%s\n", message);
    } else {
        snprintf(out, cap, "ErrCode(0x%08x) \n", uint32_t(code));
    }
}
