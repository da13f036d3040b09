#include "Timestamp.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <chrono>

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

std::optional<Timestamp> Timestamp::parseIso(const QString& text)
{
    static const QRegularExpression re(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?(Z|[+-]\d{2}(?::?\d{2})?)?$)"));
    const auto m = re.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).isEmpty() ? 0 : m.captured(6).toInt());
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    QString fraction = m.captured(7).left(6);
    fraction = fraction.leftJustified(6, QLatin1Char('0'));
    const qint64 fractionMicros = fraction.toLongLong();

    QDateTime dt;
    const QString zone = m.captured(8);
    if (zone.isEmpty()) {
        dt = QDateTime(date, time, Qt::LocalTime);
    } else if (zone == QLatin1String("Z")) {
        dt = QDateTime(date, time, Qt::UTC);
    } else {
        const int sign = zone.startsWith(QLatin1Char('-')) ? -1 : 1;
        QString digits = zone.mid(1).remove(QLatin1Char(':'));
        const int hours = digits.left(2).toInt();
        const int minutes = digits.size() >= 4 ? digits.mid(2, 2).toInt() : 0;
        dt = QDateTime(date, time, QTimeZone(sign * (hours * 3600 + minutes * 60)));
    }
    if (!dt.isValid())
        return std::nullopt;
    return Timestamp(dt.toMSecsSinceEpoch() * 1000 + fractionMicros);
}

} // namespace bx
