/*
 * Decides from a number format whether a number stands for a date, a time of day, a duration or
 * just itself, and writes serial day counts as text. builtInFormat() answers for an id and
 * formatOfCode() for a format code, both with a ValueFormat. The two serial functions know nothing
 * of that result, so the caller must pick the one that fits it.
 */
#include "lib/xlsx/NumberFormats.h"

#include <QDate>

#include <cmath>

namespace bx::xlsx {

namespace {

constexpr qint64 kMsPerDay = 86'400'000;
constexpr double kMaxSerial = 2'958'466; // 10000-01-01 in the 1900 system

char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// `prefix` must be in lower case, as only the text is folded. `at` must not pass the end of the
// text, or the unsigned subtraction wraps around.
bool startsWithNoCase(std::string_view text, size_t at, std::string_view prefix)
{
    if (text.size() - at < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (lower(text[at + i]) != prefix[i])
            return false;
    }
    return true;
}

QString twoDigits(qint64 value)
{
    return QString::number(value).rightJustified(2, QLatin1Char('0'));
}

} // namespace

// Ids in none of the lists, unknown or negative ones included, count as Number.
ValueFormat builtInFormat(int id)
{
    if ((id >= 14 && id <= 17) || id == 22 || (id >= 27 && id <= 31) || id == 36 || (id >= 50 && id <= 58))
        return ValueFormat::DateTime;
    if ((id >= 18 && id <= 21) || (id >= 32 && id <= 35) || id == 45 || id == 47)
        return ValueFormat::Time;
    if (id == 46)
        return ValueFormat::ElapsedTime;
    return ValueFormat::Number;
}

// Collects flags in one scan and decides after it, because an "m" can be judged only once it is
// known whether hours or seconds occur: "h:mm" is a Time, "mmm" a DateTime.
ValueFormat formatOfCode(std::string_view code)
{
    bool date = false;
    bool month = false; // "m" is a month unless it stands with hours or seconds
    bool time = false;
    bool elapsed = false;
    for (size_t i = 0; i < code.size(); ++i) {
        const char c = lower(code[i]);
        switch (c) {
        case ';':
            i = code.size();
            break;
        case '"': { // quoted text
            const size_t close = code.find('"', i + 1);
            // i is left on the closing quote for the loop to step over; an unclosed quote ends the
            // scan.
            i = close == std::string_view::npos ? code.size() : close;
            break;
        }
        case '\\': // an escaped character
        case '_':  // the width of a character
        case '*':  // a fill character
            ++i;
            break;
        case '[': { // [Red], [$-409], [>100] or an elapsed time part [h], [mm], [ss]
            const size_t close = code.find(']', i + 1);
            const std::string_view inside = code.substr(i + 1, (close == std::string_view::npos ? code.size() : close) - i - 1);
            // Accepts one character repeated, so "[mm]" can be an elapsed part while "[Red]" and
            // "[$-409]" cannot.
            if (!inside.empty() && inside.find_first_not_of(inside.front()) == std::string_view::npos) {
                const char unit = lower(inside.front());
                if (unit == 'h' || unit == 'm' || unit == 's')
                    time = elapsed = true;
            }
            i = close == std::string_view::npos ? code.size() : close;
            break;
        }
        case 'e': // era year, unless the exponent of a scientific format ("0.00E+00")
            if (i + 1 < code.size() && (code[i + 1] == '+' || code[i + 1] == '-'))
                ++i;
            else
                date = true;
            break;
        case 'g': // era name, unless the word "General"
            if (startsWithNoCase(code, i, "general"))
                i += 6;
            else
                date = true;
            break;
        case 'y':
        case 'd':
            date = true;
            break;
        case 'b': // Buddhist year: b1, b2 (otherwise not a format character)
            if (i + 1 < code.size() && (code[i + 1] == '1' || code[i + 1] == '2'))
                date = true;
            break;
        case 'm':
            month = true;
            break;
        case 'h':
        case 's':
            time = true;
            break;
        case 'a':
            // The scan goes on through the marker and its "m" sets `month`, which does no harm
            // because `time` is set.
            if (startsWithNoCase(code, i, "am/pm") || startsWithNoCase(code, i, "a/p"))
                time = true;
            break;
        default:
            break;
        }
    }
    // A date wins over the rest, so "d hh:mm" is a DateTime. "[h]:mm:ss" sets `month`, `time` and
    // `elapsed`; `elapsed` must be asked before `time`, which is set along with it.
    if (date || (month && !time))
        return ValueFormat::DateTime;
    if (elapsed)
        return ValueFormat::ElapsedTime;
    if (time)
        return ValueFormat::Time;
    return ValueFormat::Number;
}

std::optional<QString> serialDateTimeText(double serial, bool date1904)
{
    // Written as a negation so that NaN is refused too.
    if (!(serial >= 0 && serial < kMaxSerial))
        return std::nullopt;
    // Rounding comes before the split so that it can carry into the day: 1.9999999999 becomes day
    // 2 at 00:00:00.000, not an hour of 24.
    const qint64 ms = std::llround(serial * double(kMsPerDay));
    const qint64 days = ms / kMsPerDay;
    const qint64 msOfDay = ms % kMsPerDay;
    // The 1900 system counts a 29 February 1900 that never was: serials before it are one
    // day later than a plain count from 30 December 1899 gives.
    QDate epoch = date1904 ? QDate(1904, 1, 1) : QDate(1899, 12, 30);
    // Serial 59 gives 1900-02-28 from the later epoch, and 61 gives 1900-03-01 from the earlier
    // one.
    if (!date1904 && days < 60)
        epoch = QDate(1899, 12, 31);
    const QDate date = epoch.addDays(days);
    // With the 1904 epoch a serial below kMaxSerial can still pass the year 9999, which the
    // four-digit field cannot hold.
    if (!date.isValid() || date.year() > 9999)
        return std::nullopt;
    // yyyy-MM-ddTHH:mm:ss.zzzZ
    char16_t out[24];
    // Fills the field from its last digit back, with leading zeros: 7 in a width of 3 gives "007".
    const auto put = [&](qsizetype at, qint64 value, int width) {
        for (int i = width - 1; i >= 0; --i, value /= 10)
            out[at + i] = char16_t(u'0' + value % 10);
    };
    put(0, date.year(), 4);
    put(5, date.month(), 2);
    put(8, date.day(), 2);
    put(11, msOfDay / 3'600'000, 2);
    put(14, msOfDay / 60'000 % 60, 2);
    put(17, msOfDay / 1000 % 60, 2);
    put(20, msOfDay % 1000, 3);
    out[4] = out[7] = u'-';
    out[10] = u'T';
    out[13] = out[16] = u':';
    out[19] = u'.';
    out[23] = u'Z';
    return QString(reinterpret_cast<const QChar*>(out), 24);
}

std::optional<QString> serialTimeText(double serial, bool elapsed)
{
    if (!(serial >= 0 && serial < kMaxSerial))
        return std::nullopt;
    const qint64 ms = std::llround(serial * double(kMsPerDay));
    // 1.5 gives "36:00:00" when elapsed and "12:00:00" as a time of day. Hours past 99 keep all
    // their digits.
    const qint64 seconds = (elapsed ? ms : ms % kMsPerDay) / 1000;
    return twoDigits(seconds / 3600) + QLatin1Char(':') + twoDigits(seconds / 60 % 60) + QLatin1Char(':')
        + twoDigits(seconds % 60);
}

} // namespace bx::xlsx
