#include "lib/xlsx/NumberFormats.h"

#include <gtest/gtest.h>

namespace bx::xlsx {
namespace {

TEST(NumberFormatsTest, TellsDatesAndTimesFromFormatCodes)
{
    const struct
    {
        const char* code;
        ValueFormat format;
    } cases[] = {
        {"General", ValueFormat::Number},
        {"0.00", ValueFormat::Number},
        {"@", ValueFormat::Number},
        {"0.00E+00", ValueFormat::Number}, // the exponent's E is no era year
        {"#,##0 \"days\"", ValueFormat::Number},
        {"\\d0", ValueFormat::Number},
        {"[Red]0.00", ValueFormat::Number},
        {"[$\xE2\x82\xAC-407] #,##0.00", ValueFormat::Number},
        {"_(* #,##0_);_(* (#,##0);_(* \"-\"_)", ValueFormat::Number},
        {"0;-0;\"yes\"", ValueFormat::Number}, // only the first section counts
        {"yyyy-mm-dd", ValueFormat::DateTime},
        {"d/m/yyyy h:mm", ValueFormat::DateTime},
        {"mmm", ValueFormat::DateTime},
        {"[$-409]d-mmm-yy;@", ValueFormat::DateTime},
        {"YYYY\"\xE5\xB9\xB4\"M\"\xE6\x9C\x88\"", ValueFormat::DateTime},
        {"h:mm AM/PM", ValueFormat::Time},
        {"mm:ss", ValueFormat::Time},
        {"hh:mm:ss", ValueFormat::Time},
        {"[h]:mm:ss", ValueFormat::ElapsedTime},
        {"[mm]:ss", ValueFormat::ElapsedTime},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatOfCode(c.code), c.format) << c.code;
}

TEST(NumberFormatsTest, KnowsTheBuiltInFormats)
{
    for (int id : {0, 1, 2, 9, 10, 11, 12, 37, 40, 48, 49})
        EXPECT_EQ(builtInFormat(id), ValueFormat::Number) << id;
    for (int id : {14, 15, 16, 17, 22, 27, 31, 36, 50, 58})
        EXPECT_EQ(builtInFormat(id), ValueFormat::DateTime) << id;
    for (int id : {18, 19, 20, 21, 32, 35, 45, 47})
        EXPECT_EQ(builtInFormat(id), ValueFormat::Time) << id;
    EXPECT_EQ(builtInFormat(46), ValueFormat::ElapsedTime);
}

TEST(NumberFormatsTest, WritesSerialDatesInUniversalTimeWithMilliseconds)
{
    const struct
    {
        double serial;
        bool date1904;
        const char* text; // nullptr: not a date
    } cases[] = {
        {45355, false, "2024-03-04T00:00:00.000Z"},
        {45355.75, false, "2024-03-04T18:00:00.000Z"},
        {45355 + 1.5 / 86400, false, "2024-03-04T00:00:01.500Z"},
        {1, false, "1900-01-01T00:00:00.000Z"},
        {59, false, "1900-02-28T00:00:00.000Z"}, // before the 29 February 1900 that never was
        {61, false, "1900-03-01T00:00:00.000Z"},
        {2958465, false, "9999-12-31T00:00:00.000Z"},
        {0, true, "1904-01-01T00:00:00.000Z"},
        {43893, true, "2024-03-04T00:00:00.000Z"},
        {-1, false, nullptr},
        {2958466, false, nullptr},
        {1e300, false, nullptr},
    };
    for (const auto& c : cases) {
        const auto text = serialDateTimeText(c.serial, c.date1904);
        if (c.text)
            EXPECT_EQ(text.value_or(QStringLiteral("<none>")), QString::fromLatin1(c.text)) << c.serial;
        else
            EXPECT_FALSE(text.has_value()) << c.serial;
    }
}

TEST(NumberFormatsTest, WritesSerialTimesAsHoursMinutesSeconds)
{
    EXPECT_EQ(serialTimeText(0.5, false), QStringLiteral("12:00:00"));
    EXPECT_EQ(serialTimeText(0.1, false), QStringLiteral("02:24:00"));   // 0.1 day is not exact in binary
    EXPECT_EQ(serialTimeText(45355.25, false), QStringLiteral("06:00:00")); // the day is not part of a time
    EXPECT_EQ(serialTimeText(1.25, true), QStringLiteral("30:00:00"));
    EXPECT_EQ(serialTimeText(10.5 / 86400, false), QStringLiteral("00:00:10"));
    EXPECT_FALSE(serialTimeText(-0.5, false).has_value());
}

} // namespace
} // namespace bx::xlsx
