#pragma once

#include "lib/base/Result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QSslSocket;

namespace bx {

/// How a mail server is reached. The password is a secret: it is sent only inside TLS (or to a
/// loopback server with Security::None) and never appears in an error or a log line.
struct SmtpSettings
{
    enum class Security {
        StartTls, ///< plain connection upgraded with STARTTLS before anything else (port 587)
        Tls,      ///< TLS from the first byte (port 465)
        None,     ///< no encryption, only for a server on a loopback address
    };

    QString host;
    quint16 port = 587;
    Security security = Security::StartTls;
    QString user; ///< empty: no AUTH
    QString password;
    /// PEM certificates to trust besides the system's (a company's own authority).
    QString caFile;
    /// The name this host gives in EHLO; empty: the machine's host name.
    QString heloName;
    /// For every step (connecting, the TLS handshake, each reply).
    int timeoutMs = 30000;

    /// Why these settings cannot work (plain text to a host that is not loopback, no host); empty when fine.
    [[nodiscard]] QString problem() const;
};

/// One SMTP session (RFC 5321) on QSslSocket, blocking: open() connects, reads the greeting,
/// says EHLO, upgrades with STARTTLS when asked to (refusing a server that does not offer it),
/// says EHLO again and authenticates with AUTH PLAIN or LOGIN; send() hands over one message;
/// the destructor says QUIT. Made for a thread of its own, which it blocks; `stopping`, polled
/// while waiting, cuts a wait short.
///
/// Errors: code "rejected" when the server refused this message for good (a 5xx answer to MAIL,
/// RCPT or DATA), so trying it again is pointless; "unavailable" for everything else (no
/// connection, timeouts, TLS failures, 4xx answers, refused authentication), after which the
/// session is closed.
class SmtpSession
{
public:
    explicit SmtpSession(SmtpSettings settings, std::function<bool()> stopping = {});
    ~SmtpSession();
    SmtpSession(const SmtpSession&) = delete;
    SmtpSession& operator=(const SmtpSession&) = delete;

    Status open();
    [[nodiscard]] bool isOpen() const;
    /// Hands over `message` (a complete RFC 5322 message with CRLF line ends) from the envelope
    /// sender `from` to the one recipient `to`. Lines that start with "." are doubled, as DATA
    /// requires.
    Status send(const QString& from, const QString& to, const QByteArray& message);
    /// QUIT and close; nothing when not open.
    void quit();

    /// The extensions the server named in its last EHLO answer (upper case keywords with their
    /// parameters), for tests.
    [[nodiscard]] const QStringList& extensions() const { return m_extensions; }

private:
    struct Reply
    {
        int code = 0;
        QList<QByteArray> lines;
    };

    Result<Reply> command(const QByteArray& line, bool secret = false);
    Result<Reply> readReply();
    Result<QByteArray> readLine();
    Status writeAll(const QByteArray& bytes);
    Status hello();
    Status startTls();
    Status authenticate();
    Error unavailable(const QString& what);
    Error refused(const QString& step, const Reply& reply, bool permanent);
    void close();
    bool waitUntil(const std::function<bool(int)>& step);

    SmtpSettings m_settings;
    std::function<bool()> m_stopping;
    std::unique_ptr<QSslSocket> m_socket;
    QStringList m_extensions;
};

/// Dot-stuffing of DATA: every line end becomes CRLF, a line that starts with "." gets a second
/// one, and the body ends with CRLF.
QByteArray dotStuffed(const QByteArray& message);

} // namespace bx
