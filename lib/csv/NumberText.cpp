/*
 * Recognises numbers in text and rewrites them in one canonical form, so that different spellings
 * of a number compare equal. A hand-written grammar first sorts the text into integer, real or
 * neither. Integers are then normalised as text, which keeps them exact at any length, while reals
 * pass through a double and come back in its shortest form. The grammar is a template, so UTF-16
 * fields and ASCII bytes follow the same rules.
 */
#include "lib/csv/NumberText.h"

#include <QVarLengthArray>

#include <charconv>
#include <cmath>

namespace bx::csv {

namespace {

// The grammar works alike on UTF-16 text and on ASCII bytes.
template <typename Char>
struct Digits
{
    const Char* s;
    qsizetype n;

    // Past the end this and digit() answer false, so the grammar can look ahead without its own
    // length checks. Only the upper bound is tested; indexes must not be negative.
    [[nodiscard]] bool is(qsizetype i, char c) const { return i < n && s[i] == Char(c); }
    [[nodiscard]] bool digit(qsizetype i) const { return i < n && s[i] >= Char('0') && s[i] <= Char('9'); }
    [[nodiscard]] qsizetype skipDigits(qsizetype i) const
    {
        while (digit(i))
            ++i;
        return i;
    }
};

// [+-]? (digits [. digits?]? | . digits) ([eE] [+-]? digits)?
template <typename Char>
NumberKind syntacticKind(Digits<Char> d)
{
    // A sign is optional, and the digits are counted from behind it, so a lone "-" has none.
    qsizetype i = (d.is(0, '+') || d.is(0, '-')) ? 1 : 0;
    const qsizetype intStart = i;
    i = d.skipDigits(i);
    const bool intDigits = i > intStart;
    bool real = false;
    bool fracDigits = false;
    if (d.is(i, '.')) {
        real = true;
        const qsizetype fracStart = ++i;
        i = d.skipDigits(i);
        fracDigits = i > fracStart;
    }
    // One side of the point may be empty, as in "5." or ".5", but not both: "." and "+.e5" are no
    // numbers.
    if (!intDigits && !fracDigits)
        return NumberKind::None;
    if (d.is(i, 'e') || d.is(i, 'E')) {
        real = true;
        ++i;
        if (d.is(i, '+') || d.is(i, '-'))
            ++i;
        const qsizetype expStart = i;
        i = d.skipDigits(i);
        // An exponent needs a digit of its own, which rules out "1e" and "1e+".
        if (i == expStart)
            return NumberKind::None;
    }
    // The whole text must be used up, so "12 " and "1.2.3" fail here.
    if (i != d.n)
        return NumberKind::None;
    return real ? NumberKind::Real : NumberKind::Integer;
}

// Reads a text that syntacticKind() accepted as a real; nothing when it overflows or
// underflows a double.
std::optional<double> parseAscii(const char* s, qsizetype n)
{
    if (n > 0 && s[0] == '+') { // from_chars takes no leading plus sign
        ++s;
        --n;
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(s, s + n, value);
    if (ec != std::errc() || end != s + n || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<double> parseReal(Digits<char> d)
{
    return parseAscii(d.s, d.n);
}

std::optional<double> parseReal(Digits<char16_t> d)
{
    // Narrowing to char loses nothing because syntacticKind() has accepted only ASCII characters
    // by now; call it first.
    QVarLengthArray<char, 64> ascii(d.n);
    for (qsizetype i = 0; i < d.n; ++i)
        ascii[i] = char(d.s[i]);
    return parseAscii(ascii.data(), d.n);
}

template <typename Char>
QString integerText(Digits<Char> d)
{
    qsizetype from = (d.is(0, '+') || d.is(0, '-')) ? 1 : 0;
    const bool negative = d.is(0, '-');
    // Stops before the last digit so that a zero keeps one: "-007" becomes "-7" and "-000" becomes
    // "0", without its sign.
    while (from + 1 < d.n && d.s[from] == Char('0'))
        ++from;
    const bool zero = from + 1 == d.n && d.s[from] == Char('0');
    // The length must match exactly what is written below, since the string starts uninitialised.
    QString out(d.n - from + (negative && !zero ? 1 : 0), Qt::Uninitialized);
    char16_t* o = reinterpret_cast<char16_t*>(out.data());
    if (negative && !zero)
        *o++ = u'-';
    for (qsizetype i = from; i < d.n; ++i)
        *o++ = char16_t(d.s[i]);
    return out;
}

template <typename Char>
std::optional<QString> canonical(Digits<Char> d)
{
    switch (syntacticKind(d)) {
    case NumberKind::None:
        return std::nullopt;
    case NumberKind::Integer:
        return integerText(d);
    case NumberKind::Real:
        if (const auto value = parseReal(d))
            return realText(*value);
        return std::nullopt;
    }
    return std::nullopt;
}

Digits<char16_t> digits(QStringView text)
{
    return {text.utf16(), text.size()};
}

} // namespace

NumberKind numberKind(QStringView text)
{
    const NumberKind kind = syntacticKind(digits(text));
    // The range check keeps this in step with canonicalNumber(): whenever the kind is not None,
    // that function returns a value, and the CSV parser dereferences it without a test.
    if (kind == NumberKind::Real && !parseReal(digits(text)))
        return NumberKind::None;
    return kind;
}

std::optional<QString> canonicalNumber(QStringView text)
{
    return canonical(digits(text));
}

std::optional<QString> canonicalNumber(std::string_view text)
{
    return canonical(Digits<char>{text.data(), qsizetype(text.size())});
}

QString realText(double value)
{
    char digits[40];
    const double magnitude = std::fabs(value);
    // Zero is named separately because it lies below the lower bound and would otherwise get an
    // exponent.
    const bool plain = magnitude == 0 || (magnitude >= 1e-7 && magnitude < 1e21);
    const auto [end, ec] =
        std::to_chars(digits, digits + sizeof digits, value, plain ? std::chars_format::fixed : std::chars_format::scientific);
    if (ec != std::errc())
        return QStringLiteral("NaN"); // only for values that are not finite, which callers exclude

    // The mantissa, ".0" when it has no point, and the exponent without the leading zeros
    // that to_chars writes ("e-08").
    char16_t out[48];
    qsizetype length = 0;
    const char* p = digits;
    bool point = false;
    // For 1e21, to_chars gives "1e+21": the mantissa "1" gains ".0" and the result is "1.0e+21".
    // For 2.5e-8 it gives "2.5e-08", which becomes "2.5e-8".
    for (; p < end && *p != 'e'; ++p) {
        point = point || *p == '.';
        out[length++] = char16_t(*p);
    }
    if (!point) {
        out[length++] = u'.';
        out[length++] = u'0';
    }
    if (p < end) {
        out[length++] = u'e';
        out[length++] = char16_t(p[1]); // the sign
        p += 2;
        // Keeps the last exponent digit even when it is zero.
        while (p + 1 < end && *p == '0')
            ++p;
        for (; p < end; ++p)
            out[length++] = char16_t(*p);
    }
    return QString(reinterpret_cast<const QChar*>(out), length);
}

} // namespace bx::csv
