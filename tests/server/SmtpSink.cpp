/*
 * Plays the server side of an SMTP dialogue and collects the finished messages in the sink. The
 * listening server wraps each accepted descriptor in a QSslSocket and attaches a Connection, which
 * splits the input into lines and keeps the state of that dialogue: the login step, whether a body
 * is being received, and the user signed in. All of it is driven by socket signals, so nothing is
 * answered unless the owning thread's event loop runs. The options are looked up again for each
 * command, so a change made while a client is connected applies from its next line.
 */
#include "SmtpSink.h"

#include <QFile>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryDir>

#include <stdexcept>

namespace bx::test {

// Overrides incomingConnection because QTcpServer would otherwise create a plain QTcpSocket, which
// cannot be switched to TLS in the middle of a dialogue.
class SmtpSink::Server : public QTcpServer
{
public:
    explicit Server(SmtpSink* sink) : m_sink(sink) {}

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    SmtpSink* m_sink;
};

/// One client's dialogue; owned by its socket's server, gone when the socket closes.
class SmtpSink::Connection : public QObject
{
public:
    Connection(SmtpSink* sink, QSslSocket* socket) : QObject(socket), m_sink(sink), m_socket(socket)
    {
        connect(socket, &QSslSocket::readyRead, this, &Connection::readSome);
        // The Connection is the socket's child and goes with it. Deletion is deferred because the
        // signal can arrive while handle() is still running, for instance after QUIT.
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        if (!m_sink->options.silent)
            reply("220 sink.test ESMTP ready");
    }

private:
    void reply(const QByteArray& line) { m_socket->write(line + "\r\n"); }

    void readSome()
    {
        if (m_sink->options.silent) {
            m_socket->readAll();
            return;
        }
        // One readyRead may bring several lines or part of one; an unfinished line stays in the
        // socket's buffer until its end arrives.
        while (m_socket->canReadLine()) {
            QByteArray line = m_socket->readLine();
            if (line.endsWith("\r\n"))
                line.chop(2);
            else if (line.endsWith('\n'))
                line.chop(1);
            handle(line);
        }
    }

    void handle(const QByteArray& line)
    {
        // Body and login lines are dealt with before any verb is looked for, since a body line
        // reading "QUIT" is text and not a command.
        if (m_inData) {
            if (line == ".") {
                m_inData = false;
                m_message.encrypted = m_socket->isEncrypted();
                m_message.user = m_user;
                m_sink->m_messages.append(m_message);
                m_message = {};
                reply("250 2.0.0 queued");
                return;
            }
            // A leading dot was doubled by the sender, so "..x" is stored as ".x". The lone dot
            // that ends the body was handled above.
            m_message.data += (line.startsWith('.') ? line.mid(1) : line) + "\r\n";
            return;
        }
        if (m_login > 0) {
            const QString text = QString::fromUtf8(QByteArray::fromBase64(line));
            if (m_login == 1) {
                m_loginUser = text;
                m_login = 2;
                reply("334 UGFzc3dvcmQ6");
            } else {
                m_login = 0;
                checkCredentials(m_loginUser, text);
            }
            return;
        }
        const QByteArray verb = line.left(line.indexOf(' ') < 0 ? line.size() : line.indexOf(' ')).toUpper();
        const SmtpSink::Options& o = m_sink->options;
        // Turns false once the socket is encrypted, so a client repeating EHLO over TLS no longer
        // sees STARTTLS and is shown AUTH instead, if a user is set.
        const bool tlsOffered = !o.certificate.isNull() && !m_socket->isEncrypted();
        if (verb == "EHLO" || verb == "HELO") {
            reply("250-sink.test");
            if (tlsOffered)
                reply("250-STARTTLS");
            if (!o.user.isEmpty() && !tlsOffered)
                reply("250-AUTH LOGIN PLAIN");
            reply("250 8BITMIME");
        } else if (verb == "STARTTLS" && tlsOffered) {
            reply("220 2.0.0 go ahead");
            m_socket->setLocalCertificate(o.certificate);
            m_socket->setPrivateKey(o.key);
            m_socket->startServerEncryption();
        } else if (verb == "AUTH" && line.mid(5).toUpper().startsWith("PLAIN ")) {
            // The decoded text is three fields parted by NUL: an identity, which is ignored, the
            // user and the password. value() gives an empty field where one is absent, so short
            // input fails the check instead of reading past the list.
            const QList<QByteArray> parts = QByteArray::fromBase64(line.mid(11).trimmed()).split('\0');
            checkCredentials(QString::fromUtf8(parts.value(1)), QString::fromUtf8(parts.value(2)));
        } else if (verb == "AUTH" && line.mid(5).toUpper().startsWith("LOGIN")) {
            m_login = 1;
            reply("334 VXNlcm5hbWU6");
        } else if (verb == "MAIL") {
            if (!o.user.isEmpty() && m_user.isEmpty()) {
                reply("530 5.7.0 authentication required");
                return;
            }
            m_message = {};
            m_message.from = QString::fromUtf8(line.mid(line.indexOf('<') + 1, line.indexOf('>') - line.indexOf('<') - 1));
            reply("250 2.1.0 ok");
        } else if (verb == "RCPT") {
            m_message.to.append(QString::fromUtf8(line.mid(line.indexOf('<') + 1, line.indexOf('>') - line.indexOf('<') - 1)));
            reply("250 2.1.5 ok");
        } else if (verb == "DATA") {
            // Refused before m_inData is set, so the client's next line is read as a command
            // again.
            if (o.dataReply != 0) {
                reply(QByteArray::number(o.dataReply) + " not now");
                return;
            }
            m_inData = true;
            reply("354 end with <CRLF>.<CRLF>");
        } else if (verb == "RSET" || verb == "NOOP") {
            m_message = {};
            reply("250 2.0.0 ok");
        } else if (verb == "QUIT") {
            reply("221 2.0.0 bye");
            m_socket->disconnectFromHost();
        } else {
            reply("502 5.5.2 not understood");
        }
    }

    void checkCredentials(const QString& user, const QString& password)
    {
        if (user == m_sink->options.user && password == m_sink->options.password) {
            m_user = user;
            reply("235 2.7.0 authenticated");
        } else {
            reply("535 5.7.8 bad credentials");
        }
    }

    SmtpSink* m_sink;
    QSslSocket* m_socket;
    SmtpSink::Message m_message;
    bool m_inData = false;
    int m_login = 0; // 1: waiting for the user, 2: for the password
    QString m_loginUser;
    QString m_user;
};

void SmtpSink::Server::incomingConnection(qintptr descriptor)
{
    // The server as parent is what lets stop() find the open sockets.
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    ++m_sink->m_connections;
    new Connection(m_sink, socket);
}

SmtpSink::SmtpSink() = default;

SmtpSink::SmtpSink(Options o) : options(std::move(o)) {}

SmtpSink::~SmtpSink()
{
    stop();
}

bool SmtpSink::start(quint16 port)
{
    m_server = std::make_unique<Server>(this);
    if (!m_server->listen(QHostAddress::LocalHost, port))
        return false;
    m_port = m_server->serverPort();
    return true;
}

void SmtpSink::stop()
{
    if (!m_server)
        return;
    // close() ends only the listening; accepted sockets live on and are aborted one by one. The
    // messages and the connection count are kept, so they carry on after another start().
    m_server->close();
    for (QSslSocket* socket : m_server->findChildren<QSslSocket*>())
        socket->abort();
    m_server.reset();
}

const TestCertificate& testCertificate()
{
    // Made on the first call; if the lambda throws, the next call tries again. The folder is
    // static too, because caFile names a file in it that must outlast the lambda.
    static const TestCertificate made = [] {
        static QTemporaryDir dir;
        const QString cert = dir.filePath(QStringLiteral("cert.pem"));
        const QString key = dir.filePath(QStringLiteral("key.pem"));
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                       QStringLiteral("-nodes"), QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert,
                       QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost"),
                       QStringLiteral("-addext"), QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1")});
        // waitForFinished() also returns false when openssl could not be started at all.
        if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
            throw std::runtime_error("openssl could not make a test certificate: " + openssl.readAllStandardError().toStdString());
        QFile certFile(cert);
        QFile keyFile(key);
        if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
            throw std::runtime_error("the test certificate cannot be read");
        return TestCertificate{QSslCertificate(certFile.readAll(), QSsl::Pem), QSslKey(keyFile.readAll(), QSsl::Rsa, QSsl::Pem), cert};
    }();
    return made;
}

} // namespace bx::test
