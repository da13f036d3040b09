#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>
#include <QTcpServer>

#include <memory>

namespace bx::test {

/// A mail server for tests on 127.0.0.1: it speaks enough SMTP for a client (EHLO, STARTTLS,
/// AUTH PLAIN and LOGIN, MAIL, RCPT, DATA with dot-stuffing undone, RSET, QUIT) and keeps every
/// message it accepted. It runs on the thread that made it, so a test waits with waitUntil
/// (which runs the event loop) while a client works on another thread or in another process.
class SmtpSink : public QObject
{

public:
    struct Options
    {
        /// When set, MAIL is refused until the client authenticated with these.
        QString user;
        QString password;
        /// Offers STARTTLS with this certificate and key (and requires it before AUTH).
        QSslCertificate certificate{QByteArray()};
        QSslKey key;
        /// Answer every DATA with this code instead of 354 (such as 451 or 554); 0: accept.
        int dataReply = 0;
        /// Never answer, once connected (a hung server).
        bool silent = false;
    };

    struct Message
    {
        QString from;
        QStringList to;
        QByteArray data; // as the client meant it: CRLF line ends, dots unstuffed
        bool encrypted = false;
        QString user;
    };

    SmtpSink();
    explicit SmtpSink(Options options);
    ~SmtpSink() override;

    /// Listens on 127.0.0.1 at `port` (0: one the system chooses).
    bool start(quint16 port = 0);
    /// Stops listening and drops every connection, as a mail server that went down.
    void stop();
    [[nodiscard]] quint16 port() const { return m_port; }
    [[nodiscard]] const QList<Message>& messages() const { return m_messages; }
    /// Connections accepted so far.
    [[nodiscard]] int connections() const { return m_connections; }

    Options options;

private:
    class Server;
    class Connection;
    std::unique_ptr<Server> m_server;
    QList<Message> m_messages;
    quint16 m_port = 0;
    int m_connections = 0;
};

/// A self-signed certificate and key for "localhost" and 127.0.0.1 (made with openssl once per
/// test program); the certificate's PEM file is `caFile`.
struct TestCertificate
{
    QSslCertificate certificate;
    QSslKey key;
    QString caFile;
};
const TestCertificate& testCertificate();

} // namespace bx::test
