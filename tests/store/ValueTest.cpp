#include "tests/support/Printers.h"

#include <gtest/gtest.h>

#include <QCborValue>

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

namespace {
QByteArray bytes(std::initializer_list<int> list)
{
    QByteArray out;
    for (int b : list)
        out.append(static_cast<char>(b));
    return out;
}
} // namespace

// Stored documents are read by a decoder of our own; on everything CBOR can hold it must give
// what reading through QCborValue gives, and it must refuse what that refuses.
TEST(Value, DecodingAgreesWithQtCbor)
{
    const std::vector<QByteArray> wellFormed = {
        bytes({0xf9, 0x3c, 0x00}),                                  // half-precision 1.0
        bytes({0xf9, 0x7c, 0x00}),                                  // half-precision infinity
        bytes({0xf9, 0x00, 0x01}),                                  // smallest half subnormal
        bytes({0xfa, 0x3f, 0xc0, 0x00, 0x00}),                      // single-precision 1.5
        bytes({0x1b, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}), // beyond qint64
        bytes({0x3b, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}), // qint64's minimum
        bytes({0x9f, 0x01, 0x61, 0x61, 0xff}),                      // indefinite list
        bytes({0xbf, 0x61, 0x6b, 0xf5, 0xff}),                      // indefinite map
        bytes({0x7f, 0x62, 0xc3, 0xbc, 0x61, 0x78, 0xff}),          // text in chunks
        bytes({0xa2, 0x01, 0x02, 0x61, 0x6b, 0x03}),                // a key that is not text
        bytes({0xa2, 0x61, 0x6b, 0x01, 0x61, 0x6b, 0x02}),          // a repeated key
        bytes({0xc1, 0x1a, 0x65, 0x00, 0x00, 0x00}),                // a tag of another meaning
        bytes({0xda, 0x00, 0x0f, 0x46, 0x49, 0x61, 0x78}),          // our tag on text
        bytes({0x83, 0xf6, 0xf7, 0x42, 0x01, 0x02}),                // null, undefined, bytes
        bytes({0xf0}),                                              // an unassigned simple value
    };
    for (const auto& input : wellFormed) {
        QCborParserError error;
        const Value expected = Value::fromCbor(QCborValue::fromCbor(input, &error));
        ASSERT_EQ(error.error, QCborError::NoError) << input.toHex().toStdString();
        bool ok = false;
        EXPECT_EQ(Value::decode(input, &ok), expected) << input.toHex().toStdString();
        EXPECT_TRUE(ok) << input.toHex().toStdString();
    }
    const std::vector<QByteArray> malformed = {
        QByteArray(),
        bytes({0x62, 0x61}),             // text cut short
        bytes({0x62, 0xc3, 0x28}),       // not UTF-8
        bytes({0x83, 0x01, 0x02}),       // list cut short
        bytes({0x9f, 0x01}),             // no break
        bytes({0x1c}),                   // reserved argument
        bytes({0xff}),                   // a stray break
        bytes({0x7f, 0x41, 0x61, 0xff}), // a bytes chunk inside text
        bytes({0x9b, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}), // a length beyond the input
    };
    for (const auto& input : malformed) {
        bool ok = true;
        const Value value = Value::decode(input, &ok);
        EXPECT_FALSE(ok) << input.toHex().toStdString();
        EXPECT_TRUE(value.isNull());
    }
    // Deep nesting is refused instead of exhausting the stack.
    bool ok = true;
    Value::decode(QByteArray(100000, char(0x81)) + bytes({0x01}), &ok);
    EXPECT_FALSE(ok);
}

// Wall-clock text is read in the local zone with the offset worked out once per hour; around
// every change of the offset the result must be what the calendar library gives, in zones with
// summer time, with half-hour summer time and with none.
TEST(Timestamp, LocalTextMatchesTheCalendarLibrary)
{
    const QByteArray savedZone = qgetenv("TZ");
    for (const char* zone : {"Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "Asia/Kolkata"}) {
        qputenv("TZ", zone);
        int checked = 0;
        int changeDays = 0;
        auto check = [&checked, zone](const QDateTime& wall, int form) {
            const QString text = wall.toString(form % 2 ? "yyyy-MM-ddTHH:mm:ss" : "yyyy-MM-dd HH:mm:ss")
                                 + (form % 3 ? QStringLiteral(".%1").arg(form % 1000) : QString());
            const auto parsed = Timestamp::parseIso(text);
            const QDateTime reference(wall.date(), wall.time(), Qt::LocalTime);
            ASSERT_TRUE(parsed.has_value()) << zone << ' ' << text.toStdString();
            // A time the zone skips has no answer from the library: it is read with the offset
            // in force before the change, as a clock moving forward shows it.
            const qint64 referenceMs = reference.isValid()
                                           ? reference.toMSecsSinceEpoch()
                                           : QDateTime(wall.date(), wall.time(), Qt::UTC).toMSecsSinceEpoch()
                                                 - QDateTime(wall.date().addDays(-1), wall.time(), Qt::LocalTime).offsetFromUtc() * 1000LL;
            const qint64 fraction = form % 3 ? QString::number(form % 1000).leftJustified(6, '0').toLongLong() : 0;
            ASSERT_EQ(parsed->micros(), referenceMs * 1000 + fraction) << zone << ' ' << text.toStdString();
            ++checked;
        };
        // Each day of 2024 at a few times; a day on which the offset changes every five minutes.
        for (QDate day(2024, 1, 1); day.year() == 2024; day = day.addDays(1)) {
            const QDateTime dayStart(day, QTime(0, 0), Qt::UTC);
            const bool changes = QDateTime(day, QTime(0, 0), Qt::LocalTime).offsetFromUtc()
                                 != QDateTime(day, QTime(23, 59), Qt::LocalTime).offsetFromUtc();
            changeDays += changes;
            const int step = changes ? 300 : 14400;
            for (int s = 0; s < 86400; s += step) {
                const int form = day.dayOfYear() * 37 + s / 60;
                check(dayStart.addSecs(s + (changes ? form % 60 : form % 14000)), form);
                if (HasFatalFailure())
                    return;
            }
        }
        EXPECT_EQ(changeDays, QByteArray(zone) == "Asia/Kolkata" ? 0 : 2) << zone;
        EXPECT_GT(checked, 2000) << zone;
    }
    if (savedZone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", savedZone);
}

// Wall-clock text written by a machine whose zone has no gap there (or by hand) may name a time
// the reader's zone skips when summer time starts; it is read as the clock would have moved on.
TEST(Timestamp, LocalTextInTheSummerTimeGapMovesForward)
{
    const QByteArray savedZone = qgetenv("TZ");
    const struct
    {
        const char* zone;
        const char* local;
        const char* utc;
    } cases[] = {
        {"Europe/Berlin", "2024-03-31T02:30:00.000", "2024-03-31T01:30:00Z"},
        {"Europe/Berlin", "2024-03-31T02:00:00", "2024-03-31T01:00:00Z"},
        {"Europe/Berlin", "2024-03-31T02:59:59.999", "2024-03-31T01:59:59.999Z"},
        {"America/New_York", "2024-03-10T02:30:00.000", "2024-03-10T07:30:00Z"},
        {"Australia/Lord_Howe", "2024-10-06T02:15:00.000", "2024-10-05T15:45:00Z"},
    };
    for (const auto& c : cases) {
        qputenv("TZ", c.zone);
        const auto local = Timestamp::parseIso(QString::fromUtf8(c.local));
        const auto utc = Timestamp::parseIso(QString::fromUtf8(c.utc));
        ASSERT_TRUE(local) << c.zone << ' ' << c.local;
        ASSERT_TRUE(utc);
        EXPECT_EQ(local->micros(), utc->micros()) << c.zone << ' ' << c.local;
    }
    if (savedZone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", savedZone);
}

TEST(Timestamp, IsoTextForms)
{
    const auto utc = [](const char* text) {
        const auto t = Timestamp::parseIso(QString::fromUtf8(text));
        return t ? std::optional<qint64>(t->micros()) : std::nullopt;
    };
    const qint64 base = 1709647629000000; // 2024-03-05T14:07:09Z
    EXPECT_EQ(utc("2024-03-05T14:07:09Z"), base);
    EXPECT_EQ(utc(" 2024-03-05 14:07:09,5Z "), base + 500000);
    EXPECT_EQ(utc("2024-03-05T14:07Z"), base - 9000000);
    EXPECT_EQ(utc("2024-03-05T15:37:09+0130"), base);
    EXPECT_EQ(utc("2024-03-05T12:07:09-02"), base);
    EXPECT_EQ(utc("2024-03-05T14:07:09.1234567Z"), base + 123456);
    EXPECT_EQ(utc("2024-03-06T04:07:09+14:00"), base);
    for (const char* bad : {"2024-03-05T14:07:09+14:01", "2024-03-05T14:07:09.Z", "2024-03-05T14:07.5Z",
                            "2024-03-05T14:07:09+1", "2024-03-05T14:07:09+01:", "2024-03-05T14:07:09ZZ",
                            "0000-01-01T00:00:00Z", "2023-02-29T00:00:00Z", "2024-03-05X14:07:09Z", "2024-03-05T14:60Z"})
        EXPECT_FALSE(utc(bad)) << bad;
}
