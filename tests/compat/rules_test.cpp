// Minimum-version tests and the refusal report.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "common/result_codes.h"
#include "compat/compat.h"

namespace {

TEST(VersionRules, OnlyMajorAndBuildCount) {
    struct Case {
        VersionWord version;
        bool older;  // than 7.x.77
        bool equal;  // to 7.x.77
    };
    const Case cases[] = {
        {0x2b060063, true, false},  // 6.0.99
        {0x2b07ff4c, true, false},  // 7.255.76: the minor byte is not looked at
        {0x0007004d, false, true},  // 7.0.77, CPU 0
        {0xff07054d, false, true},  // 7.5.77, CPU 0xff
        {0x2b07004e, false, false}, {0x2b080000, false, false},  // 8.0.0
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ver_older_than(c.version, 7, 77), c.older) << std::hex << c.version;
        EXPECT_EQ(ver_equal(c.version, 7, 77), c.equal) << std::hex << c.version;
    }
}

TEST(VersionRules, DateBeforeMonthIgnoresTheDay) {
    EXPECT_TRUE(compat::date_before_month(make_date(2021, 3, 31), 2021, 4));
    EXPECT_TRUE(compat::date_before_month(make_date(2020, 12, 31), 2021, 4));
    EXPECT_FALSE(compat::date_before_month(make_date(2021, 4, 0), 2021, 4));
    EXPECT_FALSE(compat::date_before_month(make_date(2022, 1, 1), 2021, 4));
}

TEST(Refuse, FormatsBoundedThenReportsThroughPerror) {
    char text[kResultTextSize + 8];
    std::fill(std::begin(text), std::end(text), 'Z');
    const std::string long_message(300, 'm');
    errno = ENOENT;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(refuse(text, -16, "%s\n", long_message.c_str()), -16);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::string(text), std::string(255, 'm'));
    EXPECT_EQ(text[kResultTextSize], 'Z') << "nothing written past the 256 bytes";
    EXPECT_EQ(err, std::string(255, 'm') + ": No such file or directory\n");
}

}  // namespace
