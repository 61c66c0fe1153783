// Hardware variant rules: minimum firmware versions of particular sensors, PHYs, codecs,
// boards, lenses and models. The refusal texts and probe lines keep the camera's wording,
// spelling and spacing ("ptzdomecan", "8211  version", a trailing " \n"): callers and the
// field match them.
#include <cstdio>
#include <cstring>

#include "common/text.h"
#include "compat/compat.h"
#include "platform/regular_file.h"
#include "platform/sys.h"
#include "platform/unique_fd.h"

namespace {

constexpr int kRefused = -16;

// Two-digit codes of the product-code scheme: model series at characters 3-4, model
// number at characters 6-7.
constexpr const char kSeriesTxD41[] = "41";  // shared by TX-D4117 and TX-D4128
constexpr const char kModelTxD4117[] = "17";
constexpr const char kModelTxD4128[] = "28";
constexpr const char kModelFixedTubeGen2[] = "62";
constexpr const char kModelPtzDomeNewDriver[] = "83";

// The product code as the rules read it: positions past its end hold NUL.
class Code {
  public:
    explicit Code(const char* text) : text_(text), len_(text_len(text, kProductCodeBufferSize)) {}
    char at(size_t i) const { return i < len_ ? text_[i] : '\0'; }
    bool is(size_t i, const char* choices) const {
        return at(i) != '\0' && strchr(choices, at(i)) != nullptr;
    }
    bool pair(size_t i, const char* two) const { return at(i) == two[0] && at(i + 1) == two[1]; }

  private:
    const char* text_;
    size_t len_;
};

// A sensor file holds at most 32 bytes; a missing file is an empty text.
struct ProbeText {
    char bytes[32] = {};
    size_t len = 0;
};

// One read of at most 32 bytes. false, the text left empty, when there is no regular file
// at the path: anyone may create these files where the camera has none, and what is no
// regular file there (a FIFO, a folder) counts as no file.
bool read_probe_text(const char* path, ProbeText* text) {
    struct stat st;
    UniqueFd fd(open_regular_file(path, 0, &st));
    if (!fd.ok()) {
        return false;
    }
    const ssize_t got = sys::read(fd.get(), text->bytes, sizeof text->bytes);
    text->len = got > 0 ? text_len(text->bytes, size_t(got)) : 0;
    return true;
}

struct SensorRule {
    const char* name;
    unsigned major;
    unsigned build;
    const char* message;
};
constexpr SensorRule kSensorRules[] = {
    {"imx327", 7, 65, "imx327 Sensor version must >= 7.0.65"},
    {"imx334", 7, 66, "imx334 Sensor version must >= 7.0.66 \n"},
    {"imx385", 7, 72, "imx385 Sensor version must >= 7.0.72"},
    {"imx385_lvds", 7, 71, "imx385_lvds Sensor version must >= 7.0.71"},
    {"imx415", 7, 72, "imx415 Sensor version must >= 7.0.72"},
};

// The file's last character (its newline) is not compared: the first sensor whose name
// begins with the rest is taken.
const SensorRule* match_sensor(const ProbeText& text) {
    if (text.len == 0) {
        return nullptr;
    }
    const size_t compared = text.len - 1;
    for (const SensorRule& rule : kSensorRules) {
        if (strlen(rule.name) >= compared && memcmp(rule.name, text.bytes, compared) == 0) {
            return &rule;
        }
    }
    return nullptr;
}

int check_sensor(VersionWord version, char* result_text) {
    ProbeText text;
    read_probe_text("/tmp/sensor_type", &text);
    const SensorRule* sensor = match_sensor(text);
    if (sensor != nullptr && ver_older_than(version, sensor->major, sensor->build)) {
        return refuse(result_text, kRefused, "%s\n", sensor->message);
    }
    return 0;
}

int check_phy(VersionWord version, char* result_text) {
    const int id = mdio_read_phy_reg(4, 2);
    bool new_phy = true;
    if (id == 0) {
        puts("============ get phy id = 0, use new phy 8211. ");
    } else if (id == 0x1C) {
        puts("=========== new phy 8211 ======= ");
    } else {
        puts("========= old phy 8035 ======== ");
        new_phy = false;
    }
    if (new_phy && ver_older_than(version, 7, 58)) {
        return refuse(result_text, kRefused, "%s\n", "PHY_8211  version must >= 7.0.58");
    }
    return 0;
}

// The whole text, last character included, must be a beginning of the codec's name.
int check_codec(VersionWord version, char* result_text) {
    ProbeText text;
    if (!read_probe_text("/tmp/codec_type", &text)) {
        return 0;
    }
    static constexpr char kExternalCodec[] = "codec_external_8822";
    const bool external =
        text.len <= strlen(kExternalCodec) && memcmp(text.bytes, kExternalCodec, text.len) == 0;
    if (external && ver_older_than(version, 7, 58)) {
        return refuse(result_text, kRefused, "%s\n", "external codec 8822  version must >= 7.0.58");
    }
    return 0;
}

enum class Test { kOlder, kEqual };

struct BoardRule {
    bool (*applies)(const Code&);
    Test test;
    unsigned major;
    unsigned build;
    const char* message;
};

// Characters 11 (board), 13 (sub-variant) and 16 (lens) and the model codes select the
// rows; the first row that fires refuses.
constexpr BoardRule kBoardRules[] = {
    {[](const Code& c) { return c.at(11) == 'K'; }, Test::kOlder, 7, 66,
     "PTZ_LPR, version must >= XX.7.0.66"},
    {[](const Code& c) { return c.at(11) == 'O'; }, Test::kOlder, 7, 68,
     "B6 mainboard, version must >= XX.7.0.68"},
    {[](const Code& c) { return c.at(11) == 'Q'; }, Test::kOlder, 7, 71,
     "turret2.0 version must >= XX.7.0.71"},
    {[](const Code& c) { return c.at(11) == 'S'; }, Test::kOlder, 7, 73,
     "B9 mainboard can not support version < XX.7.0.73"},
    {[](const Code& c) { return c.is(16, "de"); }, Test::kOlder, 7, 73,
     "new lens(2.7~13.5mm) can not support version < XX.7.0.73"},
    {[](const Code& c) { return c.pair(6, kModelPtzDomeNewDriver) && c.at(13) == '0'; },
     Test::kOlder, 7, 73, "new drv ptzdomecan not support version < XX.7.0.73"},
    {[](const Code& c) { return c.pair(3, kSeriesTxD41) && c.pair(6, kModelTxD4117); },
     Test::kOlder, 7, 70, "TX-D4117 can not support version < XX.7.0.70"},
    {[](const Code& c) { return c.pair(3, kSeriesTxD41) && c.pair(6, kModelTxD4128); },
     Test::kOlder, 7, 70, "TX-D4128 can not support version < XX.7.0.70"},
    {[](const Code& c) { return c.pair(6, kModelFixedTubeGen2) && c.at(13) == '2'; }, Test::kOlder,
     7, 72, "FixedTubeGen2 can not support version < XX.7.0.72"},
    {[](const Code& c) { return c.is(16, "5WSYZ"); }, Test::kEqual, 7, 75,
     "AF lens(12X/23X/30X/36X/42X) can not use version 75"},
    {[](const Code& c) { return c.at(16) == 'X'; }, Test::kOlder, 7, 78,
     "miniptzdome(20X) version must >= 78 \n"},
};

bool fires(const BoardRule& rule, VersionWord version) {
    return rule.test == Test::kOlder ? ver_older_than(version, rule.major, rule.build)
                                     : ver_equal(version, rule.major, rule.build);
}

// The fastdome R3 needs build 79 from December 2021 on; its message carries the date.
int check_fastdome_r3(const Code& code, VersionWord version, DateWord date, char* result_text) {
    if (code.at(13) != '6') {
        return 0;
    }
    printf("==date:%d, %d, %d==\n", date_year(date), date_month(date), date_day(date));
    if (ver_older_than(version, 7, 79) ||
        (ver_equal(version, 7, 79) && compat::date_before_month(date, 2021, 12))) {
        return refuse(result_text, kRefused,
                      "fastdome R3, date[%d, %d, %d], version must >= XX.7.0.79-r7",
                      date_year(date), date_month(date), date_day(date));
    }
    return 0;
}

}  // namespace

int upfw_check_variants(VersionWord version, DateWord date, const char* product_code,
                        char* result_text) {
    if (int rc = check_sensor(version, result_text); rc != 0) {
        return rc;
    }
    if (int rc = check_phy(version, result_text); rc != 0) {
        return rc;
    }
    if (int rc = check_codec(version, result_text); rc != 0) {
        return rc;
    }
    const Code code(product_code);
    for (const BoardRule& rule : kBoardRules) {
        if (rule.applies(code) && fires(rule, version)) {
            return refuse(result_text, kRefused, "%s\n", rule.message);
        }
    }
    return check_fastdome_r3(code, version, date, result_text);
}
