/*
 * Turns one answered request into a line of compact JSON and writes it to the stream. The method
 * and path come from the client, so they are cut down to plain short text first, and JSON escaping
 * keeps the remaining fields on the one line.
 */
#include "RequestLog.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

namespace bx {

namespace {
/// A method as logged: a word of capitals, else "-".
QString loggedMethod(const QByteArray& method)
{
    if (method.isEmpty() || method.size() > 16)
        return QStringLiteral("-");
    for (const char c : method)
        if (c < 'A' || c > 'Z')
            return QStringLiteral("-");
    return QString::fromLatin1(method);
}
} // namespace

RequestLog::RequestLog(std::FILE* stream) : m_stream(stream), m_process(QCoreApplication::applicationPid()) {}

void RequestLog::write(const RequestRecord& record)
{
    // The newline joins the text before the single fwrite, and the flush makes the line visible at
    // once even when the stream is a pipe.
    const QByteArray text = line(record, m_process) + '\n';
    std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), m_stream);
    std::fflush(m_stream);
}

QString RequestLog::loggedPath(const QString& path)
{
    qsizetype end = path.size();
    // The earliest stop wins, whatever the order tried: in "/a;b?c" the '?' sets end to 4, then
    // the ';' lowers it to 2, leaving "/a".
    for (const QChar stop : {QLatin1Char('?'), QLatin1Char('#'), QLatin1Char(';')}) {
        const qsizetype at = path.indexOf(stop);
        if (at >= 0 && at < end)
            end = at;
    }
    QString kept = path.left(std::min<qsizetype>(end, 256));
    for (QChar& c : kept)
        if (!c.isPrint() || c.isSpace())
            c = QLatin1Char('_');
    return kept.isEmpty() ? QStringLiteral("-") : kept;
}

QByteArray RequestLog::line(const RequestRecord& record, qint64 process)
{
    // QJsonObject sorts its keys, so the line starts with "bytes", whatever the order here.
    QJsonObject entry{
        {QStringLiteral("time"), record.time.toUTC().toString(Qt::ISODateWithMs)},
        {QStringLiteral("process"), process},
        {QStringLiteral("method"), loggedMethod(record.method)},
        {QStringLiteral("path"), loggedPath(record.path)},
        {QStringLiteral("status"), record.status},
        {QStringLiteral("duration_ms"), double(record.durationUs) / 1000.0},
        {QStringLiteral("bytes"), record.responseBytes},
        {QStringLiteral("request_bytes"), record.requestBytes},
        {QStringLiteral("client"), record.client.isNull() ? QStringLiteral("-") : record.client.toString()},
    };
    if (!record.userId.isEmpty())
        entry.insert(QStringLiteral("user"), record.userId);
    return QJsonDocument(entry).toJson(QJsonDocument::Compact);
}

} // namespace bx
