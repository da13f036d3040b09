/*
 * Turns a mail into the bytes sent over SMTP and extracts addresses and domains from header
 * values. encode() passes its variable header values through oneLine() first, then writes
 * non-ASCII subjects and display names as encoded words and the body as base64. The same cleaning
 * precedes the search for the envelope address.
 */
#include "MailMessage.h"

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

namespace bx {

namespace {

/// A header value on one line: line ends and other control characters become blanks.
QString oneLine(const QString& value)
{
    QString out;
    out.reserve(value.size());
    // A line end becomes a blank, so "Hi\r\nBcc: x" stays one header value, "Hi Bcc: x".
    // simplified() then trims the ends and merges runs of blanks.
    for (const QChar c : value)
        out += c.category() == QChar::Other_Control ? QChar(u' ') : c;
    return out.simplified();
}

bool isPlainAscii(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return false;
    return true;
}

/// RFC 2047 encoded words of at most 75 characters each, split between characters (never inside
/// one UTF-8 sequence), joined by folding white space.
QByteArray encodedWords(const QString& text)
{
    QByteArray out;
    QByteArray piece;
    auto flush = [&] {
        if (piece.isEmpty())
            return;
        if (!out.isEmpty())
            out += "\r\n ";
        out += "=?UTF-8?B?" + piece.toBase64() + "?=";
        piece.clear();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        QString character(text[i]);
        // Both halves of a surrogate pair must be converted together, as neither is a character by
        // itself.
        if (text[i].isHighSurrogate() && i + 1 < text.size())
            character += text[++i];
        const QByteArray bytes = character.toUtf8();
        // The expression is the base64 length of the piece with this character added. 36 bytes
        // give 48 and still fit; 37 give 52, so the piece is flushed first and the character
        // starts the next word.
        if ((piece.size() + bytes.size() + 2) / 3 * 4 > 48) // 62 characters with the markers, room for the header name
            flush();
        piece += bytes;
    }
    flush();
    return out;
}

QByteArray headerText(const QString& value)
{
    const QString line = oneLine(value);
    return isPlainAscii(line) ? line.toUtf8() : encodedWords(line);
}

/// A display name and address: the name in an encoded word when it is not ASCII.
QByteArray addressHeader(const QString& value)
{
    const QString line = oneLine(value);
    const qsizetype open = line.lastIndexOf(u'<');
    // Covers a value without '<' and one that starts with it, where there is no name to encode.
    if (open <= 0 || isPlainAscii(line))
        return line.toUtf8();
    // Quotes delimit a name in plain headers, but inside an encoded word they would be shown as
    // part of it.
    const QString name = line.left(open).trimmed().remove(u'"');
    return encodedWords(name) + ' ' + line.mid(open).toUtf8();
}

} // namespace

QString envelopeAddress(const QString& header)
{
    const QString line = oneLine(header);
    const qsizetype open = line.lastIndexOf(u'<');
    const qsizetype close = line.lastIndexOf(u'>');
    // Without a proper pair of brackets the whole line is taken as the address.
    if (open >= 0 && close > open)
        return line.mid(open + 1, close - open - 1).trimmed();
    return line.trimmed();
}

QString domainOf(const QString& address)
{
    const qsizetype at = address.lastIndexOf(u'@');
    const QString domain = at < 0 ? QString() : address.mid(at + 1).trimmed();
    return domain.isEmpty() ? QStringLiteral("localhost") : domain;
}

QByteArray MailMessage::encode() const
{
    // UTC is required here because the Date header below ends in a fixed "+0000".
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(date.micros() / 1000, QTimeZone::utc());
    QByteArray out;
    out += "From: " + addressHeader(from) + "\r\n";
    out += "To: " + addressHeader(to) + "\r\n";
    out += "Subject: " + headerText(subject) + "\r\n";
    // The C locale keeps day and month names in English, as the mail format demands, whatever the
    // system's language.
    out += "Date: " + QLocale::c().toString(when, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss")).toLatin1() + " +0000\r\n";
    out += "Message-ID: <" + oneLine(messageId).remove(u' ').toUtf8() + ">\r\n";
    out += "MIME-Version: 1.0\r\n";
    out += "Content-Type: text/plain; charset=UTF-8\r\n";
    out += "Content-Transfer-Encoding: base64\r\n";
    out += "\r\n";
    QString text = body;
    // The order matters: all line ends become "\n" before any becomes "\r\n". Expanding "\n"
    // directly would turn an existing "\r\n" into "\r\r\n".
    text.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(u'\r', u'\n').replace(QLatin1String("\n"), QLatin1String("\r\n"));
    const QByteArray encoded = text.toUtf8().toBase64();
    // MIME limits base64 lines to 76 characters.
    for (qsizetype i = 0; i < encoded.size(); i += 76)
        out += encoded.mid(i, 76) + "\r\n";
    return out;
}

} // namespace bx
