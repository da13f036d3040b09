#include "Timestamp.h"

#include <QHash>

#include <chrono>
#include <cstdlib>

namespace bx {

namespace {
qint64 floorDiv(qint64 a, qint64 b)
{
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

QString isoText(const QDateTime& dt, int subMillis, bool utc)
{
    QString text = dt.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    if (subMillis != 0)
        text += QStringLiteral("%1").arg(subMillis, 3, 10, QLatin1Char('0'));
    if (utc)
        text += QLatin1Char('Z');
    return text;
}
} // namespace

Timestamp Timestamp::fromDateTime(const QDateTime& dt, int extraMicros)
{
    return Timestamp(dt.toMSecsSinceEpoch() * 1000 + extraMicros);
}

Timestamp Timestamp::now()
{
    using namespace std::chrono;
    return Timestamp(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
}

QDateTime Timestamp::toLocal() const
{
    return QDateTime::fromMSecsSinceEpoch(floorDiv(m_micros, 1000), Qt::LocalTime);
}

QDateTime Timestamp::toUtc() const
{
    return QDateTime::fromMSecsSinceEpoch(floorDiv(m_micros, 1000), Qt::UTC);
}

int Timestamp::subMillisMicros() const
{
    return static_cast<int>(m_micros - floorDiv(m_micros, 1000) * 1000);
}

QString Timestamp::toLocalIsoText() const
{
    return isoText(toLocal(), subMillisMicros(), false);
}

QString Timestamp::toUtcIsoText() const
{
    return isoText(toUtc(), subMillisMicros(), true);
}

namespace {

constexpr qint64 UnixEpochJulianDay = 2440588;

/// Seconds since the epoch of a wall-clock time read as if it were universal time.
qint64 wallSeconds(const QDate& date, int hour, int minute, int second)
{
    return (date.toJulianDay() - UnixEpochJulianDay) * 86400 + hour * 3600 + minute * 60 + second;
}

/// The instant of a local wall-clock time as the calendar library gives it, or nothing when it
/// gives none.
std::optional<qint64> localToEpochByCalendar(const QDate& date, const QTime& time)
{
    const QDateTime dt(date, time, Qt::LocalTime);
    if (!dt.isValid())
        return std::nullopt;
    return dt.toMSecsSinceEpoch() / 1000;
}

int localOffsetAt(qint64 epochSeconds)
{
    return QDateTime::fromSecsSinceEpoch(epochSeconds, Qt::LocalTime).offsetFromUtc();
}

/// Local wall-clock time to the epoch; never nothing (a skipped time moves forward). Asking the calendar library is slow (the C library may
/// read the zone file again on every call), so the offset is worked out once per wall-clock
/// hour and kept. An hour is kept only when it is plain: one offset from two hours before it to
/// two hours after it, so no wall-clock time in it is skipped or repeated by a change of the
/// offset. Any other hour, near such a change, asks the library for every call, which keeps
/// exactly its answer there. The kept offsets belong to the zone named by TZ when they were
/// worked out; another TZ starts afresh.
std::optional<qint64> localToEpoch(const QDate& date, const QTime& time)
{
    struct Cache
    {
        QByteArray zone;
        bool zoneSet = false;
        QHash<qint64, std::optional<int>> offsetByHour; // nothing: not a plain hour
    };
    thread_local Cache cache;

    const char* tz = std::getenv("TZ");
    const bool zoneSet = tz != nullptr;
    if (zoneSet != cache.zoneSet || (zoneSet && cache.zone != tz) || cache.offsetByHour.size() > 100000) {
        cache.zoneSet = zoneSet;
        cache.zone = zoneSet ? QByteArray(tz) : QByteArray();
        cache.offsetByHour.clear();
    }

    const qint64 wall = wallSeconds(date, time.hour(), time.minute(), time.second());
    const qint64 hour = floorDiv(wall, 3600);
    auto known = cache.offsetByHour.constFind(hour);
    if (known == cache.offsetByHour.constEnd()) {
        std::optional<int> offset;
        const auto first = localToEpochByCalendar(date, QTime(time.hour(), 0, 0));
        const auto last = localToEpochByCalendar(date, QTime(time.hour(), 59, 59));
        if (first && last) {
            const qint64 firstOffset = hour * 3600 - *first;
            const qint64 lastOffset = hour * 3600 + 3599 - *last;
            if (firstOffset == lastOffset && localOffsetAt(*first) == firstOffset && localOffsetAt(*last) == firstOffset
                && localOffsetAt(*first - 7200) == firstOffset && localOffsetAt(*last + 7200) == firstOffset)
                offset = static_cast<int>(firstOffset);
        }
        known = cache.offsetByHour.insert(hour, offset);
    }
    if (*known)
        return wall - **known;
    if (auto exact = localToEpochByCalendar(date, time))
        return exact;
    // A wall-clock time the zone skips (the gap when summer time starts) is read as a clock
    // would show it: with the offset in force before the change, so 02:30 in a gap from 02:00
    // to 03:00 is 03:30 of the new offset. A day before is well before any change.
    const qint64 before = localOffsetAt(wall - 86400);
    return wall - before;
}

bool isAsciiDigit(QChar c)
{
    return c.unicode() >= '0' && c.unicode() <= '9';
}

/// Reads `count` ASCII digits at `at` as a number; -1 when they are not all there.
int digitsAt(QStringView text, qsizetype at, int count)
{
    if (at + count > text.size())
        return -1;
    int n = 0;
    for (int i = 0; i < count; ++i) {
        const QChar c = text[at + i];
        if (!isAsciiDigit(c))
            return -1;
        n = n * 10 + (c.unicode() - '0');
    }
    return n;
}

} // namespace

// Accepts YYYY-MM-DD, "T" or a blank, HH:MM, optional :SS with an optional fraction after "."
// or ",", and an optional zone: "Z", +HH, +HHMM or +HH:MM (or "-").
std::optional<Timestamp> Timestamp::parseIso(const QString& input)
{
    const QStringView text = QStringView(input).trimmed();
    const int year = digitsAt(text, 0, 4);
    const int month = digitsAt(text, 5, 2);
    const int day = digitsAt(text, 8, 2);
    const int hour = digitsAt(text, 11, 2);
    const int minute = digitsAt(text, 14, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || text[4] != QLatin1Char('-')
        || text[7] != QLatin1Char('-') || (text[10] != QLatin1Char('T') && text[10] != QLatin1Char(' '))
        || text[13] != QLatin1Char(':'))
        return std::nullopt;
    qsizetype at = 16;
    int second = 0;
    qint64 fractionMicros = 0;
    if (at < text.size() && text[at] == QLatin1Char(':')) {
        second = digitsAt(text, at + 1, 2);
        if (second < 0)
            return std::nullopt;
        at += 3;
        if (at < text.size() && (text[at] == QLatin1Char('.') || text[at] == QLatin1Char(','))) {
            ++at;
            int digits = 0;
            while (at < text.size() && isAsciiDigit(text[at])) {
                if (digits < 6)
                    fractionMicros = fractionMicros * 10 + (text[at].unicode() - '0');
                ++digits;
                ++at;
            }
            if (digits == 0)
                return std::nullopt;
            for (int i = digits; i < 6; ++i)
                fractionMicros *= 10;
        }
    }
    enum class Zone { Local, Utc, Offset } zone = Zone::Local;
    int offsetSeconds = 0;
    if (at < text.size()) {
        const QChar designator = text[at];
        if (designator == QLatin1Char('Z') && at + 1 == text.size()) {
            zone = Zone::Utc;
        } else if (designator == QLatin1Char('+') || designator == QLatin1Char('-')) {
            const int hours = digitsAt(text, at + 1, 2);
            if (hours < 0)
                return std::nullopt;
            qsizetype rest = at + 3;
            int minutes = 0;
            if (rest < text.size()) {
                if (text[rest] == QLatin1Char(':'))
                    ++rest;
                minutes = digitsAt(text, rest, 2);
                if (minutes < 0 || rest + 2 != text.size())
                    return std::nullopt;
            }
            zone = Zone::Offset;
            offsetSeconds = (designator == QLatin1Char('-') ? -1 : 1) * (hours * 3600 + minutes * 60);
        } else {
            return std::nullopt;
        }
    }

    if (!QDate::isValid(year, month, day) || !QTime::isValid(hour, minute, second))
        return std::nullopt;
    const QDate date(year, month, day);
    qint64 seconds = 0;
    switch (zone) {
    case Zone::Local: {
        const auto local = localToEpoch(date, QTime(hour, minute, second));
        if (!local)
            return std::nullopt;
        seconds = *local;
        break;
    }
    case Zone::Utc: seconds = wallSeconds(date, hour, minute, second); break;
    case Zone::Offset:
        // The zone library takes offsets of at most fourteen hours either way.
        if (offsetSeconds < -14 * 3600 || offsetSeconds > 14 * 3600)
            return std::nullopt;
        seconds = wallSeconds(date, hour, minute, second) - offsetSeconds;
        break;
    }
    return Timestamp(seconds * 1000000 + fractionMicros);
}

} // namespace bx
