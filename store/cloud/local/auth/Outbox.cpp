/*
 * Writes each mail as a message file into a folder and lists the folder by reading the headers
 * back. send() composes the text, gives it a name that starts with the UTC date and writes it
 * atomically; list() relies on those names for its order and on readHeaders() for the contents. No
 * state is kept between calls except the folder and its sharing mode, so the files are the only
 * record.
 */
#include "Outbox.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QLocale>

namespace bx {

namespace {

const QString Sender = QStringLiteral("Brixel <noreply@brixel.local>");
const QString MessageIdDomain = QStringLiteral("brixel.local");

bool holdsLineBreak(const QString& value)
{
    return value.contains(QLatin1Char('\r')) || value.contains(QLatin1Char('\n'));
}

// The C locale keeps day and month names English whatever the system language is. The time is
// converted to UTC, which is why the offset can be fixed text: the start of 1970 gives "Thu, 01
// Jan 1970 00:00:00 +0000".
QString mailDate(Timestamp date)
{
    return QLocale::c().toString(date.toUtc(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss")) + QStringLiteral(" +0000");
}

// The header fields of a message, names lower-cased, folded lines joined.
QHash<QString, QString> readHeaders(const QByteArray& message)
{
    QHash<QString, QString> headers;
    QString last;
    for (QByteArray line : message.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        // The first empty line ends the header; the body is never parsed.
        if (line.isEmpty())
            break;
        // A line that starts with a space or tab continues the field before it: "Subject: a"
        // followed by " b" yields "a b".
        if ((line.startsWith(' ') || line.startsWith('\t')) && !last.isEmpty()) {
            headers[last] += QLatin1Char(' ') + QString::fromUtf8(line).trimmed();
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        // Lines without a colon, or with nothing before it, are skipped.
        if (colon <= 0)
            continue;
        last = QString::fromUtf8(line.left(colon)).trimmed().toLower();
        // If a field occurs twice, the later value replaces the earlier one.
        headers.insert(last, QString::fromUtf8(line.mid(colon + 1)).trimmed());
    }
    return headers;
}

} // namespace

Outbox::Outbox(QString cloudFolder, files::Sharing sharing)
    : m_folder(QDir(cloudFolder).filePath(QString::fromLatin1(FolderName))), m_sharing(std::move(sharing))
{
}

Result<QString> Outbox::send(const QString& to, const QString& subject, const QString& body, Timestamp date)
{
    // A line break in a value would end its header line and turn the rest into further header
    // lines or body.
    if (holdsLineBreak(to) || holdsLineBreak(subject))
        return Error(QStringLiteral("a mail header holds a line break"), QStringLiteral("internal"));
    if (Status folder = files::ensureFolder(m_folder, m_sharing); !folder)
        return folder.error();

    // Eight random bytes give 16 hex digits, which keep the names of mails from the same
    // millisecond apart.
    const QString unique = QString::fromLatin1(files::randomBytes(8).toHex());
    QString text;
    text += QStringLiteral("From: ") + Sender + QStringLiteral("\r\n");
    text += QStringLiteral("To: ") + to + QStringLiteral("\r\n");
    text += QStringLiteral("Subject: ") + subject + QStringLiteral("\r\n");
    text += QStringLiteral("Date: ") + mailDate(date) + QStringLiteral("\r\n");
    text += QStringLiteral("Message-ID: <%1.%2@%3>\r\n").arg(date.micros()).arg(unique, MessageIdDomain);
    text += QStringLiteral("MIME-Version: 1.0\r\n");
    text += QStringLiteral("Content-Type: text/plain; charset=UTF-8\r\n");
    text += QStringLiteral("Content-Transfer-Encoding: 8bit\r\n");
    text += QStringLiteral("\r\n");
    QString normalised = body;
    // Reduced to plain LF first, so that a CRLF already in the body does not become CR CR LF:
    // "a\r\nb\n" ends up as "a\r\nb\r\n".
    normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normalised.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    text += normalised;
    if (!text.endsWith(QStringLiteral("\r\n")))
        text += QStringLiteral("\r\n");

    // The date first, so that file names sort like the mails were sent.
    const QString fileName = date.toUtc().toString(QStringLiteral("yyyyMMdd'T'hhmmsszzz'Z-'")) + unique
        + QStringLiteral(".eml");
    if (Status written = files::writeFileAtomically(QDir(m_folder).filePath(fileName), text.toUtf8(), m_sharing);
        !written)
        return written.error();
    return fileName;
}

Result<QList<OutboxMail>> Outbox::list() const
{
    QList<OutboxMail> mails;
    const QDir dir(m_folder);
    if (!dir.exists())
        return mails;
    // Sorting by name is sorting by date, because the names begin with a fixed-width UTC time.
    const QStringList names = dir.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name);
    for (const QString& name : names) {
        QFile file(dir.filePath(name));
        // One unreadable file fails the whole listing; no partial list is returned.
        if (!file.open(QIODevice::ReadOnly))
            return Error(QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString()),
                         QStringLiteral("io"));
        const QHash<QString, QString> headers = readHeaders(file.readAll());
        // The header holds whole seconds only, so the listed date lacks the fraction given to
        // send(). A missing or unreadable date yields a default Timestamp, not an error.
        const QDateTime date = QDateTime::fromString(headers.value(QStringLiteral("date")), Qt::RFC2822Date);
        mails.append(OutboxMail{name, headers.value(QStringLiteral("to")), headers.value(QStringLiteral("subject")),
                                date.isValid() ? Timestamp::fromDateTime(date) : Timestamp()});
    }
    return mails;
}

} // namespace bx
