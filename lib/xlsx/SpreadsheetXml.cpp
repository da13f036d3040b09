/*
 * Small helpers that turn what the XML reader hands over into what the workbook's readers need:
 * qualified names, bounded numbers, attribute values and decoded text. They keep no state between
 * calls, and a malformed number or an absent attribute comes back as an empty result, not as an
 * error.
 */
#include "lib/xlsx/SpreadsheetXml.h"

#include <charconv>

namespace bx::xlsx::detail {

namespace {

constexpr std::string_view kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kStrictMainNs = "http://purl.oclc.org/ooxml/spreadsheetml/main";

int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

} // namespace

bx::Error error(const QString& errorCode, const QString& message)
{
    return bx::Error(message, errorCode);
}

QString fromUtf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

std::string spreadsheetName(const ooxml::XmlReader& xml, std::string_view local)
{
    return xml.qualifiedName(kMainNs, kStrictMainNs, "x", local);
}

// The whole text must be the number: "12" passes, while "12a", "+12", " 12" and an empty text give
// nothing, as does a value too large for an int.
std::optional<int> parseNumber(std::string_view text, int min, int max)
{
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max)
        return std::nullopt;
    return value;
}

// The result may point into `scratch`, so another call with the same `scratch` ends its validity.
std::string_view attributeValue(const ooxml::XmlReader& xml, std::string_view name, std::string& scratch)
{
    const std::string_view* raw = xml.rawAttribute(name);
    if (!raw)
        return {};
    if (raw->find_first_of("&\t\r\n") == std::string_view::npos)
        return *raw;
    scratch.clear();
    ooxml::XmlReader::appendValue(*raw, true, scratch);
    return scratch;
}

QString decodeEscapes(QString text)
{
    if (!text.contains(QLatin1StringView("_x")))
        return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'_' && i + 6 < text.size() && text[i + 1] == u'x' && text[i + 6] == u'_') {
            int value = 0;
            bool hex = true;
            for (qsizetype k = i + 2; k < i + 6 && hex; ++k) {
                const int digit = hexValue(text[k]);
                hex = digit >= 0;
                value = value * 16 + digit;
            }
            if (hex) {
                out += QChar(char16_t(value));
                // Together with the loop's own step this passes all seven characters. In
                // "_x005F_x000D_" the first escape gives "_" and the scan goes on at "x000D_",
                // which is copied as it stands, so the result is the literal "_x000D_".
                i += 6;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

} // namespace bx::xlsx::detail
