/*
 * Reads XML as a stream of tokens pulled by the caller, keeping only the open elements and the
 * latest tag or text instead of a tree. next() hands the input at m_pos to readText() or
 * readMarkup(); inside the reader their Token::End means "nothing to report, go on", while from
 * next() it means the end of the document. References are checked while scanning but decoded only
 * when appendText() or attribute() asks, so those two cannot fail. The first error is kept, and
 * next() returns Invalid from then on.
 */
#include "lib/docx/XmlReader.h"

#include "lib/docx/OfficePackage.h"

#include <QByteArrayView>

#include <cstring>

namespace bx::ooxml {

namespace {

// Exactly the four white-space characters of XML; std::isspace() would also accept vertical tab
// and form feed.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Bytes from 0x80 up belong to multi-byte UTF-8 characters and pass without decoding. The
// parameter must be unsigned, since a signed char would be negative there. The colon counts as a
// name character, so a prefix stays part of the name.
bool isNameStart(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
}

bool isNameChar(unsigned char c)
{
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool isXmlChar(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
        || (c >= 0x10000 && c <= 0x10FFFF);
}

// Expects a value that isXmlChar() accepts. U+20AC takes the three-byte branch: 0xE0 | 0x2, 0x80 |
// 0x02 and 0x80 | 0x2C give E2 82 AC.
void appendUtf8(char32_t c, std::string& out)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// The reference starting at raw[0] == '&': its length up to and including ';' and the
// character it stands for, or length 0 when it is not a valid reference.
std::pair<size_t, char32_t> reference(std::string_view raw)
{
    const size_t semicolon = raw.find(';', 1);
    // The semicolon of "&#x10FFFF;" is at index 9, so the limit leaves room for three leading
    // zeros.
    if (semicolon == std::string_view::npos || semicolon > 12)
        return {0, 0};
    const std::string_view body = raw.substr(1, semicolon - 1);
    const size_t length = semicolon + 1;
    if (body == "lt")
        return {length, '<'};
    if (body == "gt")
        return {length, '>'};
    if (body == "amp")
        return {length, '&'};
    if (body == "quot")
        return {length, '"'};
    if (body == "apos")
        return {length, '\''};
    // Other entity names are refused: without a document type declaration nothing can define them.
    // The size test also protects body[1], as in "&#;".
    if (body.size() < 2 || body[0] != '#')
        return {0, 0};
    // XML allows only a lower-case x here; "&#X41;" fails below because 'X' is no digit.
    const bool hex = body[1] == 'x';
    const std::string_view digits = body.substr(hex ? 2 : 1);
    if (digits.empty())
        return {0, 0};
    char32_t value = 0;
    for (const char c : digits) {
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0)
            return {0, 0};
        value = value * (hex ? 16 : 10) + char32_t(digit);
        // Tested after each digit, so the value cannot wrap around however many digits follow.
        // "&#x41;" goes 4, then 4 * 16 + 1 = 65, 'A'.
        if (value > 0x10FFFF)
            return {0, 0};
    }
    // Refuses numbers in range that are no XML characters, such as "&#0;" and the surrogate
    // "&#xD800;".
    return isXmlChar(value) ? std::pair{length, value} : std::pair<size_t, char32_t>{0, 0};
}

} // namespace

// Checks the encoding of the whole input once, so the scanning code can work byte by byte. A
// constructor cannot return the error, so it is stored and the first next() reports it.
XmlReader::XmlReader(std::string_view xml, int maxDepth, QString partName)
    : m_xml(xml), m_maxDepth(maxDepth), m_partName(std::move(partName))
{
    const QByteArrayView bytes(xml.data(), qsizetype(xml.size()));
    if (bytes.startsWith("\xFE\xFF") || bytes.startsWith("\xFF\xFE") || !bytes.isValidUtf8()) {
        fail(code::NotUtf8, QStringLiteral("The part %1 is not UTF-8 text.").arg(m_partName));
        return;
    }
    // A byte order mark left in place would count as text outside the root element.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        m_pos = 3;
}

// Only the first error is stored, as it is the cause of what follows. Returning Invalid lets
// callers fail and return in one statement.
XmlReader::Token XmlReader::fail(const QString& errorCode, const QString& message)
{
    if (!m_failed) {
        m_failed = true;
        m_error = bx::Error(message, errorCode);
    }
    return Token::Invalid;
}

// The position is where the scan stands, which can be before the fault: a bad reference in text is
// reported at the start of that text, because m_pos has not moved yet.
XmlReader::Token XmlReader::notWellFormed(const QString& reason)
{
    return fail(code::NotXml,
                QStringLiteral("The part %1 is not well-formed XML: %2 (at byte %3).").arg(m_partName, reason).arg(m_pos));
}

XmlReader::Token XmlReader::next()
{
    if (m_failed)
        return Token::Invalid;
    // Second half of an empty element: "<a/>" gives StartElement and then EndElement, like
    // "<a></a>", so callers need no special case for it.
    if (m_pendingEnd) {
        m_pendingEnd = false;
        m_name = m_open.back();
        m_depth = int(m_open.size());
        m_open.pop_back();
        return Token::EndElement;
    }
    for (;;) {
        if (m_pos >= m_xml.size()) {
            if (!m_open.empty())
                return notWellFormed(QStringLiteral("the element <%1> is not closed").arg(QString::fromUtf8(m_open.back())));
            if (!m_rootSeen)
                return notWellFormed(QStringLiteral("it has no root element"));
            return Token::End;
        }
        if (m_xml[m_pos] != '<') {
            if (const Token token = readText(); token != Token::End) // End: white space outside the root
                return token;
            continue;
        }
        if (const Token token = readMarkup(); token != Token::End) // End: a comment or instruction
            return token;
    }
}

// Gives the text up to the next '<' undecoded. Comments and CDATA sections split text, so
// "a<!--x-->b" arrives as two Text tokens that the caller has to join.
XmlReader::Token XmlReader::readText()
{
    const void* lt = std::memchr(m_xml.data() + m_pos, '<', m_xml.size() - m_pos);
    const size_t end = lt ? size_t(static_cast<const char*>(lt) - m_xml.data()) : m_xml.size();
    const std::string_view raw = m_xml.substr(m_pos, end - m_pos);
    if (m_open.empty()) {
        for (const char c : raw) {
            if (!isSpace(c))
                return notWellFormed(QStringLiteral("it has text outside the root element"));
        }
        m_pos = end;
        return Token::End;
    }
    if (!checkReferences(raw))
        return Token::Invalid;
    m_pos = end;
    m_text = raw;
    m_cdata = false;
    return Token::Text;
}

XmlReader::Token XmlReader::readMarkup()
{
    const std::string_view rest = m_xml.substr(m_pos);
    // `from` is the length of the opening mark, so that its characters cannot also serve as the
    // end: "<!-->" is an unclosed comment.
    const auto skipPast = [&](size_t from, std::string_view terminator, const char* what) {
        const size_t at = m_xml.find(terminator, m_pos + from);
        if (at == std::string_view::npos)
            return notWellFormed(QStringLiteral("a %1 is not closed").arg(QLatin1StringView(what)));
        m_pos = at + terminator.size();
        return Token::End;
    };
    if (rest.starts_with("<?"))
        return skipPast(2, "?>", "processing instruction");
    if (rest.starts_with("<!--"))
        return skipPast(4, "-->", "comment");
    if (rest.starts_with("<![CDATA[")) {
        if (m_open.empty())
            return notWellFormed(QStringLiteral("it has a CDATA section outside the root element"));
        const size_t at = m_xml.find("]]>", m_pos + 9);
        if (at == std::string_view::npos)
            return notWellFormed(QStringLiteral("a CDATA section is not closed"));
        // 9 is the length of "<![CDATA[". For "<![CDATA[ab]]>" at position 0, `at` is 11 and the
        // text has 11 - 0 - 9 = 2 bytes.
        m_text = m_xml.substr(m_pos + 9, at - m_pos - 9);
        m_cdata = true;
        m_pos = at + 3;
        return Token::Text;
    }
    if (rest.starts_with("<!DOCTYPE")) {
        return fail(code::Doctype, QStringLiteral("The part %1 holds a document type declaration, which Office documents "
                                                  "never carry; it is refused.")
                                       .arg(m_partName));
    }
    // Has to come after the comment, CDATA and DOCTYPE tests, which begin with the same two
    // characters.
    if (rest.starts_with("<!"))
        return notWellFormed(QStringLiteral("it has a markup declaration"));
    if (rest.starts_with("</"))
        return readEndTag();
    return readStartTag();
}

XmlReader::Token XmlReader::readStartTag()
{
    ++m_pos; // '<'
    const std::string_view name = readName();
    if (name.empty())
        return notWellFormed(QStringLiteral("a tag has no name"));
    if (m_open.empty() && m_rootSeen)
        return notWellFormed(QStringLiteral("it has more than one root element"));
    m_attributes.clear();
    bool empty = false;
    for (;;) {
        const bool space = skipSpace();
        if (m_pos >= m_xml.size())
            return notWellFormed(QStringLiteral("the start tag <%1> is not closed").arg(QString::fromUtf8(name)));
        const char c = m_xml[m_pos];
        if (c == '>') {
            ++m_pos;
            break;
        }
        if (c == '/') {
            if (m_pos + 1 >= m_xml.size() || m_xml[m_pos + 1] != '>')
                return notWellFormed(QStringLiteral("the start tag <%1> is broken").arg(QString::fromUtf8(name)));
            m_pos += 2;
            empty = true;
            break;
        }
        // White space must come before each attribute; without it the name stays empty and a tag
        // such as <a b="1"c="2"> is refused.
        const std::string_view attributeName = space ? readName() : std::string_view();
        if (attributeName.empty())
            return notWellFormed(QStringLiteral("the start tag <%1> has a broken attribute").arg(QString::fromUtf8(name)));
        skipSpace();
        if (m_pos >= m_xml.size() || m_xml[m_pos] != '=')
            return notWellFormed(QStringLiteral("the attribute %1 has no value").arg(QString::fromUtf8(attributeName)));
        ++m_pos;
        skipSpace();
        if (m_pos >= m_xml.size() || (m_xml[m_pos] != '"' && m_xml[m_pos] != '\''))
            return notWellFormed(QStringLiteral("the value of %1 is not quoted").arg(QString::fromUtf8(attributeName)));
        // Only the quote character that opened the value closes it, so the other kind may appear
        // inside.
        const size_t close = m_xml.find(m_xml[m_pos], m_pos + 1);
        if (close == std::string_view::npos)
            return notWellFormed(QStringLiteral("the value of %1 is not closed").arg(QString::fromUtf8(attributeName)));
        const std::string_view value = m_xml.substr(m_pos + 1, close - m_pos - 1);
        if (value.find('<') != std::string_view::npos)
            return notWellFormed(QStringLiteral("the value of %1 holds a '<'").arg(QString::fromUtf8(attributeName)));
        if (!checkReferences(value))
            return Token::Invalid;
        m_attributes.push_back({attributeName, value});
        m_pos = close + 1;
    }
    m_open.push_back(name);
    // Tested after the push, so an element exactly m_maxDepth deep is still accepted.
    if (int(m_open.size()) > m_maxDepth) {
        return fail(code::XmlTooDeep,
                    QStringLiteral("The part %1 nests elements more than %2 deep.").arg(m_partName).arg(m_maxDepth));
    }
    m_rootSeen = true;
    m_name = name;
    m_depth = int(m_open.size());
    m_pendingEnd = empty;
    return Token::StartElement;
}

XmlReader::Token XmlReader::readEndTag()
{
    m_pos += 2; // "</"
    const std::string_view name = readName();
    skipSpace();
    if (name.empty() || m_pos >= m_xml.size() || m_xml[m_pos] != '>')
        return notWellFormed(QStringLiteral("an end tag is broken"));
    ++m_pos;
    if (m_open.empty() || m_open.back() != name) {
        return notWellFormed(QStringLiteral("the end tag </%1> does not match %2")
                                 .arg(QString::fromUtf8(name),
                                      m_open.empty() ? QStringLiteral("any start tag")
                                                     : QLatin1Char('<') + QString::fromUtf8(m_open.back()) + QLatin1Char('>')));
    }
    m_name = name;
    // Set before the pop, so an end tag reports the same depth as its start tag; skipElement()
    // relies on this.
    m_depth = int(m_open.size());
    m_open.pop_back();
    return Token::EndElement;
}

bool XmlReader::skipSpace()
{
    const size_t start = m_pos;
    while (m_pos < m_xml.size() && isSpace(m_xml[m_pos]))
        ++m_pos;
    return m_pos > start;
}

// Gives an empty view and leaves m_pos alone when no name starts here; callers turn that into
// their own error.
std::string_view XmlReader::readName()
{
    const size_t start = m_pos;
    if (m_pos < m_xml.size() && isNameStart(static_cast<unsigned char>(m_xml[m_pos]))) {
        ++m_pos;
        while (m_pos < m_xml.size() && isNameChar(static_cast<unsigned char>(m_xml[m_pos])))
            ++m_pos;
    }
    return m_xml.substr(start, m_pos - start);
}

bool XmlReader::checkReferences(std::string_view raw)
{
    for (size_t at = raw.find('&'); at != std::string_view::npos; at = raw.find('&', at + 1)) {
        if (reference(raw.substr(at)).first == 0) {
            const std::string_view bad = raw.substr(at, std::min<size_t>(12, raw.find(';', at) - at + 1));
            notWellFormed(QStringLiteral("\"%1\" is not a character or entity reference").arg(QString::fromUtf8(bad)));
            return false;
        }
    }
    return true;
}

// Call it right after a StartElement token. It reads on to the end tag at the same depth, so
// nested elements of the same name do not stop it early, and an empty element works through its
// pending end. The following next() gives what comes after the element. False means that the input
// is broken.
bool XmlReader::skipElement()
{
    const int depth = m_depth;
    for (;;) {
        const Token token = next();
        if (token == Token::Invalid || token == Token::End)
            return false;
        if (token == Token::EndElement && m_depth == depth)
            return true;
    }
}

// Names are compared as written, prefix included. Null means absent, which attribute() cannot tell
// from an empty value. The pointer is good only until the next start tag replaces the attributes.
const std::string_view* XmlReader::rawAttribute(std::string_view name) const
{
    for (const Attribute& attribute : m_attributes) {
        if (attribute.name == name)
            return &attribute.value;
    }
    return nullptr;
}

std::string XmlReader::attribute(std::string_view name) const
{
    std::string out;
    if (const std::string_view* raw = rawAttribute(name))
        appendValue(*raw, true, out);
    return out;
}

// Appends without clearing `out`, so the pieces of a split text can be collected in one string.
void XmlReader::appendText(std::string& out) const
{
    if (!m_cdata) {
        appendValue(m_text, false, out);
        return;
    }
    // References are not decoded in CDATA; only line ends are unified: "a\r\nb\rc" becomes
    // "a\nb\nc".
    for (size_t i = 0; i < m_text.size(); ++i) {
        if (m_text[i] != '\r')
            out += m_text[i];
        else if (i + 1 >= m_text.size() || m_text[i + 1] != '\n')
            out += '\n';
    }
}

// Copies unchanged stretches in one go; `from` is the first byte not yet copied. Literal line ends
// become a line feed in text, while in attribute values tabs and line ends become spaces.
void XmlReader::appendValue(std::string_view raw, bool attributeValue, std::string& out)
{
    size_t from = 0;
    for (size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c != '&' && c != '\r' && !(attributeValue && (c == '\t' || c == '\n')))
            continue;
        out.append(raw.substr(from, i - from));
        if (c == '&') {
            const auto [length, value] = reference(raw.substr(i));
            // The decoded character skips the white-space rules below, so "&#10;" in an attribute
            // stays a line feed where a literal one becomes a space.
            appendUtf8(value, out); // the reader accepted only valid references
            // Lands on the semicolon, and the loop steps past it: in "a&lt;b", i goes from 1 to 4
            // and `from` becomes 5. A length of 0 would bring the loop back to the same '&'
            // forever, so `raw` must have passed checkReferences().
            i += length - 1;
        } else if (c == '\r') {
            out += attributeValue ? ' ' : '\n';
            if (i + 1 < raw.size() && raw[i + 1] == '\n')
                ++i;
        } else {
            out += ' ';
        }
        from = i + 1;
    }
    out.append(raw.substr(from));
}

// Gives an element name as this document writes it, so that callers can compare plain strings. It
// sees only the declarations on the latest start tag, so call it on the element that declares the
// namespace, normally the root. With xmlns:w bound to `uri`, "p" gives "w:p"; with a default
// namespace it gives "p".
std::string XmlReader::qualifiedName(std::string_view uri, std::string_view altUri, std::string_view usualPrefix,
                                     std::string_view localName) const
{
    for (const Attribute& attribute : m_attributes) {
        std::string value;
        appendValue(attribute.value, true, value);
        // An empty altUri means that there is no alternative; without that test it would match any
        // attribute with an empty value.
        if (value != uri && (altUri.empty() || value != altUri))
            continue;
        if (attribute.name == "xmlns")
            return std::string(localName);
        if (attribute.name.starts_with("xmlns:"))
            return std::string(attribute.name.substr(6)) + ':' + std::string(localName);
    }
    // No declaration matched, so the usual spelling is assumed instead of failing.
    if (usualPrefix.empty())
        return std::string(localName);
    return std::string(usualPrefix) + ':' + std::string(localName);
}

} // namespace bx::ooxml
