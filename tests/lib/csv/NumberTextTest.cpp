/*
 * Runs tables of written numbers through canonicalNumber and random doubles through realText, and
 * compares the resulting texts. The table tests share one body: a null canonical form marks text
 * that must be refused, and numberKind must agree by answering None. The realText tests parse the
 * text back and compare bits, then pin a few exact spellings. Together they hold two promises:
 * equal numbers of one kind get one spelling, and a real loses nothing when written.
 */
#include "lib/csv/NumberText.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <random>

namespace bx::csv {
namespace {

struct CanonicalCase
{
    const char* written;
    const char* canonical; // nullptr: not a number
};

class CanonicalNumberTest : public testing::TestWithParam<CanonicalCase>
{
};

TEST_P(CanonicalNumberTest, WritesTheCanonicalForm)
{
    const CanonicalCase& c = GetParam();
    const auto number = canonicalNumber(QString::fromUtf8(c.written));
    if (!c.canonical) {
        // The streamed message is evaluated only when the expectation fails, which is when number
        // holds a value, so the dereference never meets an empty optional.
        EXPECT_FALSE(number.has_value()) << number->toStdString();
        EXPECT_EQ(numberKind(QString::fromUtf8(c.written)), NumberKind::None);
    } else {
        // ASSERT rather than EXPECT: it leaves the test before the next line dereferences an empty
        // optional.
        ASSERT_TRUE(number.has_value());
        EXPECT_EQ(*number, QString::fromUtf8(c.canonical));
    }
}

// Integers lose leading zeros and a plus sign, and zero also loses its minus: "-00" becomes "0".
// The reals below differ here, since "-0.0" keeps its sign.
INSTANTIATE_TEST_SUITE_P(Integers, CanonicalNumberTest,
                         testing::Values(CanonicalCase{"7", "7"}, CanonicalCase{"007", "7"}, CanonicalCase{"-007", "-7"},
                                         CanonicalCase{"+3", "3"}, CanonicalCase{"000", "0"}, CanonicalCase{"-0", "0"},
                                         CanonicalCase{"-00", "0"},
                                         // longer than any machine integer: still exact, never rounded
                                         CanonicalCase{"0123456789012345678901234567890", "123456789012345678901234567890"}));

// A point or an exponent makes a real, and its canonical form has a digit on both sides of the
// point, so "3." gives "3.0" and never the integer "3". The last cases fix where exponents begin:
// 1e20 is written out but 1e21 is not, and 1e-7 is written out but 2.5e-8 is not.
INSTANTIATE_TEST_SUITE_P(Reals, CanonicalNumberTest,
                         testing::Values(CanonicalCase{"1.50", "1.5"}, CanonicalCase{"1.5", "1.5"}, CanonicalCase{"3.0", "3.0"},
                                         CanonicalCase{"3.", "3.0"}, CanonicalCase{".5", "0.5"}, CanonicalCase{"-.5", "-0.5"},
                                         CanonicalCase{"+2.25", "2.25"}, CanonicalCase{"1e3", "1000.0"},
                                         CanonicalCase{"1E-3", "0.001"}, CanonicalCase{"0.1", "0.1"},
                                         CanonicalCase{"0.30000000000000004", "0.30000000000000004"},
                                         CanonicalCase{"-0.0", "-0.0"}, CanonicalCase{"1e20", "100000000000000000000.0"},
                                         CanonicalCase{"1e21", "1.0e+21"}, CanonicalCase{"2.5e-8", "2.5e-8"},
                                         CanonicalCase{"1e-7", "0.0000001"}));

// 1e999 is too large for a double and 1e-999 too small. Both stay text instead of turning into
// infinity or zero.
INSTANTIATE_TEST_SUITE_P(NotNumbers, CanonicalNumberTest,
                         testing::Values(CanonicalCase{"", nullptr}, CanonicalCase{"+", nullptr}, CanonicalCase{"-", nullptr},
                                         CanonicalCase{".", nullptr}, CanonicalCase{"e5", nullptr}, CanonicalCase{"1e", nullptr},
                                         CanonicalCase{"1e+", nullptr}, CanonicalCase{"0x10", nullptr},
                                         CanonicalCase{" 1", nullptr}, CanonicalCase{"1 ", nullptr},
                                         CanonicalCase{"NaN", nullptr}, CanonicalCase{"Infinity", nullptr},
                                         CanonicalCase{"inf", nullptr}, CanonicalCase{"1,5", nullptr},
                                         CanonicalCase{"1.2.3", nullptr}, CanonicalCase{"--1", nullptr},
                                         CanonicalCase{"١٢", nullptr}, // Arabic-Indic digits are text
                                         CanonicalCase{"1e999", nullptr}, CanonicalCase{"1e-999", nullptr}));

TEST(RealTextTest, ReadsBackToTheSameDoubleWithADigitAfterThePoint)
{
    // Random bit patterns cover every magnitude, subnormals included.
    std::mt19937_64 random(20240304);
    for (int i = 0; i < 20000; ++i) {
        const std::uint64_t bits = random();
        double value = 0;
        std::memcpy(&value, &bits, sizeof value);
        // Infinities and NaNs are skipped because they have no decimal text. About one pattern in
        // 2048 is such a value, so nearly all rounds still count.
        if (!std::isfinite(value))
            continue;
        const QString text = realText(value);
        const std::string ascii = text.toStdString();
        double back = 0;
        const auto [end, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), back);
        // from_chars stops at the first character it can't use without reporting an error, so the
        // end pointer must be checked too.
        ASSERT_TRUE(ec == std::errc() && end == ascii.data() + ascii.size()) << ascii;
        // Comparing bytes tells -0.0 from 0.0, which == would treat as equal.
        ASSERT_EQ(std::memcmp(&back, &value, sizeof value), 0) << ascii;
        const auto point = text.indexOf(u'.');
        // A missing point gives -1 and fails the first test, and the size test must come before
        // the index.
        ASSERT_TRUE(point > 0 && point + 1 < text.size() && text[point + 1].isDigit()) << ascii;
    }
}

TEST(RealTextTest, IsTheShortestForm)
{
    EXPECT_EQ(realText(0.1 + 0.2), QStringLiteral("0.30000000000000004"));
    EXPECT_EQ(realText(1.0 / 3), QStringLiteral("0.3333333333333333"));
    EXPECT_EQ(realText(123456.789), QStringLiteral("123456.789"));
    // The smallest subnormal needs one digit, yet ".0" is still added before the exponent.
    EXPECT_EQ(realText(5e-324), QStringLiteral("5.0e-324"));
    EXPECT_EQ(realText(1.7976931348623157e308), QStringLiteral("1.7976931348623157e+308"));
}

} // namespace
} // namespace bx::csv
