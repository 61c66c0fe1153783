#include "cli/result_text.h"

#include <cstdio>

namespace {

struct ResultMessage {
    int32_t code;
    const char* text;
};

// -5 has no message: it is logged in the ErrCode form like every unknown code.
constexpr ResultMessage kResultMessages[] = {
    {0, "update success!"},
    {-1, "update faild!"},
    {-2, "verify update firmware faild!"},
    {-3, "analysis update firmware faild!"},
    {-4, "update ptb partition faild!"},
    {-6, "update bld partition faild!"},
    {-7, "update hal partition faild!"},
    {-8, "update dsp partition faild!"},
    {-9, "update kernel partition faild!"},
    {-10, "update filesys partition faild!"},
    {-11, "update cmdline faild!"},
    {-12, "kernel 1 version mismatch!"},
    {-13, "kernel 2 version mismatch!"},
    {-14, "ddr dismatch!"},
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
