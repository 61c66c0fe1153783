// Hardware variant rules on arbitrary probe results: the sensor and codec files, the PHY
// identifier the MDIO probe reads through the simulated controller, and the product code.
//
// Input:
//   0      bits 0-2: the controller's behaviour (camera.conf `mdio`, modulo 6); bit 3: no
//          sensor file; bit 4: no codec file
//   1-2    PHY identifier, little-endian
//   3-6    firmware version word, little-endian
//   7-10   firmware date word, little-endian
//   then three fields, each a length byte and that many bytes (cut at the input's end):
//   the product code (at most 63 bytes kept), the sensor file, the codec file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/result_codes.h"
#include "common/text.h"
#include "compat/compat.h"
#include "harness.h"
#include "image/image_format.h"

namespace {

constexpr const char* kMdioModes[] = {"ok", "absent", "unmappable", "busy", "stuck", "error"};

struct Cursor {
    const uint8_t* data;
    size_t size;

    std::string field() {
        if (size == 0) {
            return {};
        }
        size_t n = data[0];
        ++data;
        --size;
        n = n < size ? n : size;
        std::string out(reinterpret_cast<const char*>(data), n);
        data += n;
        size -= n;
        return out;
    }
};

void put_text(const char* device_path, const std::string& bytes, bool present) {
    if (present) {
        fuzz::put_file(device_path, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    } else {
        unlink(fuzz::host_path(device_path).c_str());
    }
}

// camera.conf is read at every probe; it is rewritten only when the input asks for
// another controller.
void put_camera_conf(const char* mode, unsigned phy_id) {
    static std::string last;
    char text[64];
    snprintf(text, sizeof text, "mdio=%s\nphy_id=0x%04x\n", mode, phy_id);
    if (last != text) {
        last = text;
        fuzz::put_file("/sim/camera.conf", reinterpret_cast<const uint8_t*>(text), strlen(text));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 11) {
        return 0;
    }
    const uint8_t mode = data[0];
    const unsigned phy_id = unsigned(data[1]) | unsigned(data[2]) << 8;
    const VersionWord version = get_le32(data + 3);
    const DateWord date = get_le32(data + 7);
    Cursor rest{data + 11, size - 11};
    const std::string code = rest.field();
    const std::string sensor = rest.field();
    const std::string codec = rest.field();

    put_camera_conf(kMdioModes[(mode & 7) % 6], phy_id);
    put_text("/tmp/sensor_type", sensor, (mode & 8) == 0);
    put_text("/tmp/codec_type", codec, (mode & 16) == 0);

    char product_code[kProductCodeBufferSize] = {};
    memcpy(product_code, code.data(),
           code.size() < sizeof product_code ? code.size() : sizeof product_code - 1);
    char result_text[kResultTextSize] = {};
    const int result = upfw_check_variants(version, date, product_code, result_text);
    if (result != 0 && result != -16) {
        abort();
    }
    // A refusal's message must stay inside its field.
    if (text_len(result_text, sizeof result_text) >= sizeof result_text) {
        abort();
    }
    fuzz::reset_journal();
    return 0;
}
