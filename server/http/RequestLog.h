#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHostAddress>
#include <QString>

#include <cstdio>

namespace bx {

/// What the server knows about one answered request once its answer is written: never a body,
/// a header or a query string, so no token, password, code or key can reach a log through it.
struct RequestRecord
{
    QDateTime time; // when the request began, UTC
    QByteArray method;
    QString path; // as received; RequestLog and ServerMetrics drop any query string
    int status = 0;
    qint64 durationUs = 0;
    qint64 requestBytes = 0;  // the body's length
    qint64 responseBytes = 0; // head and body as written
    QHostAddress client;
    QString userId; // empty when the caller is not signed in
};

/// One JSON line per request on a stream (the server's standard output, which systemd keeps
/// in the journal):
///   {"time":"2024-05-01T10:00:00.123Z","process":4711,"method":"POST","path":"/v1/store/get",
///    "status":200,"duration_ms":1.234,"bytes":311,"request_bytes":52,"client":"10.0.0.7","user":"u1"}
/// Used on the server's thread; the stream outlives the log.
class RequestLog
{
public:
    explicit RequestLog(std::FILE* stream);

    void write(const RequestRecord& record);

    /// The line written for a record, without its newline.
    [[nodiscard]] static QByteArray line(const RequestRecord& record, qint64 process);
    /// The path of a request as logged: no query string or fragment, printable, at most 256
    /// characters.
    [[nodiscard]] static QString loggedPath(const QString& path);

private:
    std::FILE* m_stream;
    qint64 m_process;
};

} // namespace bx
