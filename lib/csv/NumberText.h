#pragma once

#include <QString>
#include <QStringView>

#include <optional>
#include <string_view>

namespace bx::csv {

/// How a text reads as a number.
enum class NumberKind : quint8 {
    None,    ///< not a number
    Integer, ///< an optional sign and decimal digits: "007", "-12", "+3"
    Real,    ///< digits with a decimal point, an exponent or both: "1.50", ".5", "5.", "1e3"
};

/// How `text`, taken whole (no blanks around it, no hexadecimal, no "NaN" or "Infinity"),
/// reads as a number. A real whose magnitude does not fit a double reads as no number.
[[nodiscard]] NumberKind numberKind(QStringView text);

/// The canonical decimal form of the number written as `text`, or nothing when `text` is not a
/// number: integers without plus sign or leading zeros (any length, "-0" is "0"), real numbers
/// as realText() writes them. "007" gives "7", "1.50" gives "1.5", "1e3" gives "1000.0".
[[nodiscard]] std::optional<QString> canonicalNumber(QStringView text);

/// canonicalNumber() of a text in ASCII bytes, such as a number in an XML document.
[[nodiscard]] std::optional<QString> canonicalNumber(std::string_view text);

/// The shortest decimal form of a finite `value` that reads back to the same double, with at
/// least one digit after the point: 2.5 gives "2.5", 3 gives "3.0". Magnitudes from 1e-7 up
/// to 1e21 are written without exponent; others as "1.0e+21", "2.5e-8".
[[nodiscard]] QString realText(double value);

} // namespace bx::csv
