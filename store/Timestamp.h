#pragma once

#include <QDateTime>
#include <QString>

#include <compare>
#include <optional>

namespace bx {

/// A point in time with microsecond resolution, counted from the Unix epoch in universal time.
/// QDateTime stops at milliseconds, so the microseconds are kept here and QDateTime is used only
/// for calendar work.
class Timestamp
{
public:
    constexpr Timestamp() = default;
    static constexpr Timestamp fromMicros(qint64 micros) { return Timestamp(micros); }
    static Timestamp fromDateTime(const QDateTime& dt, int extraMicros = 0);
    static Timestamp now();

    [[nodiscard]] constexpr qint64 micros() const { return m_micros; }
    /// The same instant as a QDateTime in the machine's local zone (microseconds dropped).
    [[nodiscard]] QDateTime toLocal() const;
    [[nodiscard]] QDateTime toUtc() const;
    /// Microseconds within the millisecond, 0..999.
    [[nodiscard]] int subMillisMicros() const;

    /// ISO 8601 of the local wall-clock time, no zone designator:
    /// 2024-03-05T14:07:09.120, or ...09.120456 when the microseconds are not zero.
    [[nodiscard]] QString toLocalIsoText() const;
    /// The same in universal time with a trailing "Z".
    [[nodiscard]] QString toUtcIsoText() const;

    /// Parses ISO 8601 date-time text; text without a zone designator is local time, "Z" or an
    /// offset give the zone. Any number of fraction digits is accepted (beyond six are cut).
    static std::optional<Timestamp> parseIso(const QString& text);

    constexpr auto operator<=>(const Timestamp&) const = default;

private:
    constexpr explicit Timestamp(qint64 micros) : m_micros(micros) {}
    qint64 m_micros = 0;
};

} // namespace bx
