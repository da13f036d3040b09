#pragma once

#include <QString>

#include <optional>
#include <string_view>

namespace bx::xlsx {

/// What a cell's number format makes of a number, as far as its text form is concerned.
enum class ValueFormat : quint8 {
    Number,      ///< shown as a number
    DateTime,    ///< a date, or a date and time: ISO 8601 universal time with milliseconds
    Time,        ///< a time of day: "HH:mm:ss"
    ElapsedTime, ///< a duration in hours ("[h]:mm:ss"): "HH:mm:ss" with all hours counted
};

/// The format of a built-in number format id (those a workbook need not define), including
/// the East Asian date and time formats 27 to 36 and 50 to 58.
[[nodiscard]] ValueFormat builtInFormat(int numberFormatId);

/// The format of a format code such as "yyyy-mm-dd" or "[h]:mm" or "#,##0.00": a date when it
/// has a year, day or month part (outside quoted text, escapes and bracketed colours or
/// locales), a time when it has only hours, minutes, seconds or an AM/PM marker. Only the first
/// section (before ";") counts.
[[nodiscard]] ValueFormat formatOfCode(std::string_view code);

/// The ISO 8601 form of the serial date `serial` (days since the workbook's epoch, 1900 with
/// its fictitious 29 February or, when `date1904`, 1904), rounded to the millisecond;
/// nothing when it is negative or past 9999.
[[nodiscard]] std::optional<QString> serialDateTimeText(double serial, bool date1904);

/// "HH:mm:ss" of the serial time `serial` (days), rounded to the millisecond and cut to the
/// second: the time of day, or with `elapsed` all hours; nothing when negative or too large.
[[nodiscard]] std::optional<QString> serialTimeText(double serial, bool elapsed);

} // namespace bx::xlsx
