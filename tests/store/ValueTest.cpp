#include "tests/support/Printers.h"

#include <gtest/gtest.h>

using namespace bx;

// Every type must come back from the on-disk encoding as exactly the same type and value.
TEST(Value, EncodingKeepsTypesExactly)
{
    const std::vector<Value> cases = {
        Value(),
        Value(QStringLiteral("text with ü and 漢字")),
        Value(QString()),
        Value(qint64(9007199254740993)), // not representable as a double
        Value(-1),
        Value(1.0),
        Value(true),
        Value(false),
        Value(Timestamp::fromMicros(1709647629120456)),
        Value(Timestamp::fromMicros(-5)),
        Value(ValueList{Value("a"), Value(1), Value(ValueList{}), Value()}),
        Value(ValueMap{{"k", Value(2)}, {"nested", Value(ValueMap{{"x", Value(false)}})}}),
    };
    for (const auto& value : cases) {
        bool ok = false;
        const Value back = Value::decode(value.encode(), &ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(back, value);
        EXPECT_EQ(back.type(), value.type());
    }
    EXPECT_NE(Value(1), Value(1.0));
    EXPECT_NE(Value("1"), Value(1));
}

TEST(Timestamp, IsoTextRoundTrip)
{
    const auto t = Timestamp::parseIso(QStringLiteral("2024-03-05T14:07:09.120"));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->toLocalIsoText(), QStringLiteral("2024-03-05T14:07:09.120"));
    EXPECT_EQ(t->subMillisMicros(), 0);

    const auto micro = Timestamp::parseIso(QStringLiteral("2024-03-05T14:07:09.120456"));
    ASSERT_TRUE(micro);
    EXPECT_EQ(micro->micros() - t->micros(), 456);
    EXPECT_EQ(micro->toLocalIsoText(), QStringLiteral("2024-03-05T14:07:09.120456"));

    // Universal time and an explicit offset name the same instant.
    const auto utc = Timestamp::parseIso(QStringLiteral("2024-03-05T13:07:09.120Z"));
    const auto offset = Timestamp::parseIso(QStringLiteral("2024-03-05T14:07:09.120+01:00"));
    ASSERT_TRUE(utc && offset);
    EXPECT_EQ(*utc, *offset);
    EXPECT_EQ(utc->toUtcIsoText(), QStringLiteral("2024-03-05T13:07:09.120Z"));
    // TZ is pinned to Europe/Berlin (UTC+1 in March) by the test environment.
    EXPECT_EQ(*utc, *t);

    for (const char* bad : {"", "2024-13-05T14:07:09", "yesterday", "2024-03-05", "2024-03-05T25:00:00"})
        EXPECT_FALSE(Timestamp::parseIso(QString::fromUtf8(bad))) << bad;
}
