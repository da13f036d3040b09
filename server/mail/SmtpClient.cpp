/*
 * Speaks SMTP to a mail server over one blocking QSslSocket and sorts each failure into an Error
 * code the caller can act on. open() has to succeed before send(); their commands go through
 * command(), which writes a line with writeAll() and collects the answer with readReply(), itself
 * built on readLine(). The socket waits run inside waitUntil(), which enforces the timeout and
 * polls for a stop request. An error made by unavailable() also drops the socket and the extension
 * list, so the next message needs a new open(), while a permanent refusal keeps the connection if
 * the server accepts a reset.
 */
#include "SmtpClient.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QSysInfo>

namespace bx {

namespace {

/// RFC 5321 allows 512 octets for a reply line; a longer one is not an SMTP server talking.
constexpr qint64 MaxReplyLine = 4096;
// The longest single wait on the socket; between two slices waitUntil() looks at the stop request
// and the remaining time.
constexpr int WaitSliceMs = 200;

bool isLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // A QHostAddress made from something other than an IP literal is null, so other host names end
    // up as false here.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

/// An address fit for the envelope: no blanks, brackets or line ends that could end the command.
bool isEnvelopeAddress(const QString& address)
{
    // An empty address is refused as well, so the null sender "<>" cannot pass through send().
    if (address.isEmpty() || address.size() > 254)
        return false;
    for (const QChar c : address)
        if (c.isSpace() || c == u'<' || c == u'>' || c.category() == QChar::Other_Control)
            return false;
    return true;
}

// Cuts the server's text to 200 bytes, which keeps a long answer from filling an error message.
QByteArray firstLine(const QList<QByteArray>& lines)
{
    return lines.isEmpty() ? QByteArray() : lines.first().left(200);
}

} // namespace

QString SmtpSettings::problem() const
{
    if (host.trimmed().isEmpty())
        return QStringLiteral("no mail server is named");
    // This check is what keeps authenticate() from sending a password in plain text to another
    // machine, because open() runs problem() before it connects.
    if (security == Security::None && !isLoopbackHost(host))
        return QStringLiteral("mail without TLS is allowed only to a loopback address, not %1").arg(host);
    if (!user.isEmpty() && password.isEmpty())
        return QStringLiteral("a mail user is named without a password");
    return {};
}

// Worked example: ".a\n.b" becomes "..a\r\n..b\r\n". The first dot stands at a line start and is
// doubled, the bare '\n' turns into CRLF and sets lineStart again, and the missing last line end
// is added.
QByteArray dotStuffed(const QByteArray& message)
{
    QByteArray out;
    // Only a guess at the room for added dots and carriage returns; the array still grows when a
    // message needs more.
    out.reserve(message.size() + message.size() / 64 + 8);
    bool lineStart = true;
    for (qsizetype i = 0; i < message.size(); ++i) {
        const char c = message[i];
        if (c == '\r' && i + 1 < message.size() && message[i + 1] == '\n')
            continue; // the '\n' that follows ends the line
        // A lone '\r' ends a line just as '\n' does, so a dot after it is doubled too.
        if (c == '\n' || c == '\r') {
            out += "\r\n";
            lineStart = true;
            continue;
        }
        if (lineStart && c == '.')
            out += '.';
        out += c;
        lineStart = false;
    }
    // An empty message also yields one CRLF, so the final "." that send() appends stands on a line
    // of its own.
    if (!lineStart || out.isEmpty())
        out += "\r\n";
    return out;
}

SmtpSession::SmtpSession(SmtpSettings settings, std::function<bool()> stopping)
    : m_settings(std::move(settings)), m_stopping(std::move(stopping))
{
    // EHLO needs a name after it, hence a second fallback for a machine without a host name.
    if (m_settings.heloName.isEmpty())
        m_settings.heloName = QSysInfo::machineHostName();
    if (m_settings.heloName.isEmpty())
        m_settings.heloName = QStringLiteral("localhost");
}

SmtpSession::~SmtpSession()
{
    quit();
}

bool SmtpSession::isOpen() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

// Closing is part of making this error. The argument is built before the call, so a text taken
// from m_socket->errorString() is read while the socket still exists.
Error SmtpSession::unavailable(const QString& what)
{
    close();
    return Error(QStringLiteral("mail server %1:%2: %3").arg(m_settings.host).arg(m_settings.port).arg(what),
                 QStringLiteral("unavailable"));
}

// Decides whether the session survives: a refusal that is not permanent goes through unavailable()
// and closes it, a permanent one leaves the socket open for send() to reset.
Error SmtpSession::refused(const QString& step, const Reply& reply, bool permanent)
{
    const QString text = QStringLiteral("%1 refused: %2 %3").arg(step).arg(reply.code).arg(QString::fromUtf8(firstLine(reply.lines)));
    if (!permanent)
        return unavailable(text);
    return Error(QStringLiteral("mail server %1:%2: %3").arg(m_settings.host).arg(m_settings.port).arg(text),
                 QStringLiteral("rejected"));
}

// Drops the connection at once without flushing; m_socket is null afterwards, which is why code
// that runs after a failure tests it first.
void SmtpSession::close()
{
    if (m_socket) {
        m_socket->abort();
        m_socket.reset();
    }
    m_extensions.clear();
}

// Calls `step` with a slice of time until it reports success. The timeout covers the whole wait,
// not one slice: with 250 ms left the step gets 200 ms and then about 50. False means stopped, out
// of time or disconnected, and the caller works out which.
bool SmtpSession::waitUntil(const std::function<bool(int)>& step)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (m_stopping && m_stopping())
            return false;
        const qint64 left = m_settings.timeoutMs - clock.elapsed();
        if (left <= 0)
            return false;
        if (step(static_cast<int>(std::min<qint64>(left, WaitSliceMs))))
            return true;
        // Checked after the step, so a reply that arrived just before the server hung up can still
        // be read.
        if (!m_socket || m_socket->state() == QAbstractSocket::UnconnectedState)
            return false;
    }
}

Status SmtpSession::open()
{
    // Calling open() on a session already in use starts over with a new socket and no remembered
    // extensions.
    close();
    if (const QString problem = m_settings.problem(); !problem.isEmpty())
        return Error(problem, QStringLiteral("settings"));
    m_socket = std::make_unique<QSslSocket>();
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!m_settings.caFile.isEmpty()) {
        QFile file(m_settings.caFile);
        if (!file.open(QIODevice::ReadOnly))
            return Error(QStringLiteral("cannot read the mail server's CA file %1").arg(m_settings.caFile), QStringLiteral("settings"));
        // The extra authorities join the default ones instead of replacing them, so servers with a
        // public certificate still verify.
        QList<QSslCertificate> authorities = tls.caCertificates();
        authorities += QSslCertificate::fromData(file.readAll(), QSsl::Pem);
        tls.setCaCertificates(authorities);
    }
    m_socket->setSslConfiguration(tls);
    // The certificate must match the configured host, whichever address the connection reaches.
    m_socket->setPeerVerifyName(m_settings.host);

    if (m_settings.security == SmtpSettings::Security::Tls) {
        m_socket->connectToHostEncrypted(m_settings.host, m_settings.port);
        if (!waitUntil([this](int ms) { return m_socket->waitForEncrypted(ms); }))
            return unavailable(QStringLiteral("no TLS connection (%1)").arg(m_socket ? m_socket->errorString() : QString()));
    } else {
        m_socket->connectToHost(m_settings.host, m_settings.port);
        if (!waitUntil([this](int ms) { return m_socket->waitForConnected(ms); }))
            return unavailable(QStringLiteral("no connection (%1)").arg(m_socket ? m_socket->errorString() : QString()));
    }
    // Turns off Nagle's algorithm, as the session consists mostly of short lines that each wait
    // for an answer.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);

    // In SMTP the server speaks first, so the greeting has to be read before EHLO; otherwise it
    // would be taken for the answer to EHLO.
    auto greeting = readReply();
    if (!greeting)
        return greeting.error();
    if (greeting->code != 220)
        return refused(QStringLiteral("the greeting"), *greeting, false);
    if (Status greeted = hello(); !greeted)
        return greeted;
    if (m_settings.security == SmtpSettings::Security::StartTls) {
        if (Status secured = startTls(); !secured)
            return secured;
        // What the server announced before TLS no longer counts. Many servers offer AUTH only on
        // the encrypted connection, and authenticate() reads the list this second EHLO leaves.
        if (Status greeted = hello(); !greeted)
            return greeted;
    }
    return authenticate();
}

Status SmtpSession::hello()
{
    auto answer = command("EHLO " + m_settings.heloName.toUtf8());
    if (!answer)
        return answer.error();
    if (answer->code != 250)
        return refused(QStringLiteral("EHLO"), *answer, false);
    m_extensions.clear();
    for (qsizetype i = 1; i < answer->lines.size(); ++i)
        m_extensions.append(QString::fromUtf8(answer->lines[i]).trimmed().toUpper());
    return {};
}

Status SmtpSession::startTls()
{
    // Gives up instead of going on in plain text, so a missing offer never exposes the login or
    // the mail.
    if (!m_extensions.contains(QStringLiteral("STARTTLS")))
        return unavailable(QStringLiteral("the server does not offer STARTTLS"));
    auto answer = command("STARTTLS");
    if (!answer)
        return answer.error();
    if (answer->code != 220)
        return refused(QStringLiteral("STARTTLS"), *answer, false);
    // The handshake may begin only after the 220 answer, because until then the server still
    // expects plain commands.
    m_socket->startClientEncryption();
    if (!waitUntil([this](int ms) { return m_socket->waitForEncrypted(ms); }))
        return unavailable(QStringLiteral("the TLS handshake failed (%1)").arg(m_socket ? m_socket->errorString() : QString()));
    return {};
}

Status SmtpSession::authenticate()
{
    if (m_settings.user.isEmpty())
        return {};
    QStringList mechanisms;
    // "AUTH PLAIN LOGIN" gives the mechanisms PLAIN and LOGIN; the form with "=" is an older
    // spelling. Both prefixes are five characters long, which is what mid(5) removes.
    for (const QString& extension : m_extensions)
        if (extension.startsWith(QLatin1String("AUTH ")) || extension.startsWith(QLatin1String("AUTH=")))
            mechanisms += extension.mid(5).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QByteArray user = m_settings.user.toUtf8();
    const QByteArray password = m_settings.password.toUtf8();
    if (mechanisms.contains(QStringLiteral("PLAIN"))) {
        // PLAIN joins three fields with NUL bytes: an empty authorization identity, the user and
        // the password.
        const QByteArray token = (QByteArray(1, '\0') + user + QByteArray(1, '\0') + password).toBase64();
        auto answer = command("AUTH PLAIN " + token, true);
        if (!answer)
            return answer.error();
        // Passed as not permanent even for a 5xx code: a wrong login is a matter of the settings,
        // and "rejected" would wrongly blame the message being sent.
        if (answer->code != 235)
            return refused(QStringLiteral("AUTH PLAIN"), *answer, false);
        return {};
    }
    // LOGIN asks in two steps, each with code 334: first for the user, then for the password. The
    // text of the prompts is not looked at.
    if (mechanisms.contains(QStringLiteral("LOGIN"))) {
        auto asked = command("AUTH LOGIN");
        if (!asked)
            return asked.error();
        if (asked->code != 334)
            return refused(QStringLiteral("AUTH LOGIN"), *asked, false);
        auto named = command(user.toBase64(), true);
        if (!named)
            return named.error();
        if (named->code != 334)
            return refused(QStringLiteral("AUTH LOGIN"), *named, false);
        auto answer = command(password.toBase64(), true);
        if (!answer)
            return answer.error();
        if (answer->code != 235)
            return refused(QStringLiteral("AUTH LOGIN"), *answer, false);
        return {};
    }
    return unavailable(QStringLiteral("the server offers neither AUTH PLAIN nor AUTH LOGIN"));
}

Status SmtpSession::send(const QString& from, const QString& to, const QByteArray& message)
{
    // Fails before anything is sent, so an open session stays usable for the next message.
    if (!isEnvelopeAddress(from) || !isEnvelopeAddress(to))
        return Error(QStringLiteral("an envelope address holds blanks, brackets or control characters"), QStringLiteral("rejected"));
    if (!isOpen())
        return unavailable(QStringLiteral("the session is not open"));
    // A permanent refusal leaves the session usable for the next message once it is reset.
    auto rejected = [this](const QString& step, const Reply& reply) -> Status {
        // A 550 becomes "rejected" and keeps the connection; a 451, or an unexpected code below
        // 500, becomes "unavailable" and has already closed it.
        Error error = refused(step, reply, reply.code >= 500);
        if (error.code == QLatin1String("rejected")) {
            // RSET discards the half-made transaction, so the next MAIL FROM starts afresh. If it
            // fails the session is closed, but the caller still receives the original refusal.
            auto reset = command("RSET");
            if (!reset || reset->code != 250)
                close();
        }
        return error;
    };
    auto sender = command("MAIL FROM:<" + from.toUtf8() + ">");
    if (!sender)
        return sender.error();
    if (sender->code != 250)
        return rejected(QStringLiteral("MAIL FROM"), *sender);
    auto recipient = command("RCPT TO:<" + to.toUtf8() + ">");
    if (!recipient)
        return recipient.error();
    // 251 also accepts the recipient: the server will forward the mail to another address.
    if (recipient->code != 250 && recipient->code != 251)
        return rejected(QStringLiteral("RCPT TO"), *recipient);
    auto data = command("DATA");
    if (!data)
        return data.error();
    if (data->code != 354)
        return rejected(QStringLiteral("DATA"), *data);
    // dotStuffed() ends with CRLF, so the added "." forms the lone-dot line that ends DATA, and no
    // line of the body can be mistaken for it.
    if (Status written = writeAll(dotStuffed(message) + ".\r\n"); !written)
        return written;
    auto accepted = readReply();
    if (!accepted)
        return accepted.error();
    // Only this 250 means that the server has taken the message; the 354 before merely allowed it
    // to be sent.
    if (accepted->code != 250)
        return rejected(QStringLiteral("the message"), *accepted);
    return {};
}

void SmtpSession::quit()
{
    if (!isOpen()) {
        close();
        return;
    }
    // A polite goodbye, but a short wait: the message is already accepted.
    const int timeout = m_settings.timeoutMs;
    // A 30000 ms timeout becomes 2000 for this command and is put back afterwards; a shorter one
    // stays as it is.
    m_settings.timeoutMs = std::min(timeout, 2000);
    (void)command("QUIT");
    m_settings.timeoutMs = timeout;
    close();
}

// Returns whatever code the server gave, so the caller has to compare it. An error means that no
// usable reply came, and the session is closed by then.
Result<SmtpSession::Reply> SmtpSession::command(const QByteArray& line, bool secret)
{
    if (Status written = writeAll(line + "\r\n"); !written)
        return written.error();
    auto reply = readReply();
    if (!reply && secret)
        return reply.error(); // the error never holds what was sent
    return reply;
}

Status SmtpSession::writeAll(const QByteArray& bytes)
{
    if (!m_socket)
        return unavailable(QStringLiteral("not connected"));
    if (m_socket->write(bytes) != bytes.size())
        return unavailable(QStringLiteral("cannot write (%1)").arg(m_socket->errorString()));
    // The buffer is tested first because there is nothing to wait for once it is empty; a slice
    // that wrote only part of it does not count as done. The whole of `bytes` shares one timeout.
    if (!waitUntil([this](int ms) { return m_socket->bytesToWrite() == 0 || (m_socket->waitForBytesWritten(ms) && m_socket->bytesToWrite() == 0); }))
        return unavailable(QStringLiteral("cannot write (%1)").arg(m_socket ? m_socket->errorString() : QStringLiteral("timed out")));
    return {};
}

Result<QByteArray> SmtpSession::readLine()
{
    if (!m_socket)
        return unavailable(QStringLiteral("not connected"));
    const bool arrived = waitUntil([this](int ms) {
        if (m_socket->canReadLine())
            return true;
        if (m_socket->bytesAvailable() > MaxReplyLine)
            return false;
        m_socket->waitForReadyRead(ms);
        return m_socket->canReadLine();
    });
    if (!arrived) {
        if (m_socket && m_socket->bytesAvailable() > MaxReplyLine)
            return unavailable(QStringLiteral("a reply line is too long"));
        if (m_stopping && m_stopping())
            return unavailable(QStringLiteral("stopped"));
        return unavailable(m_socket && m_socket->state() == QAbstractSocket::ConnectedState
                               ? QStringLiteral("no answer in %1 ms").arg(m_settings.timeoutMs)
                               : QStringLiteral("the connection closed"));
    }
    QByteArray line = m_socket->readLine(MaxReplyLine + 1);
    // Strips the line end whether it is CRLF or a bare '\n'. An empty line stays empty and
    // readReply() then refuses it.
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return line;
}

// Collects lines until one has no '-' after its code: "250-a" and "250 b" give code 250 with the
// lines "a" and "b".
Result<SmtpSession::Reply> SmtpSession::readReply()
{
    Reply reply;
    for (;;) {
        auto line = readLine();
        if (!line)
            return line.error();
        bool number = false;
        const int code = line->left(3).toInt(&number);
        // The code has to be a number from 200 to 599, followed by a blank, a '-' or nothing.
        if (!number || code < 200 || code > 599 || (line->size() > 3 && line->at(3) != ' ' && line->at(3) != '-'))
            return unavailable(QStringLiteral("not an SMTP reply"));
        if (reply.code != 0 && code != reply.code)
            return unavailable(QStringLiteral("a reply changes its code between lines"));
        reply.code = code;
        reply.lines.append(line->mid(4));
        if (line->size() <= 3 || line->at(3) == ' ')
            return reply;
        // Bounds the memory a server can use up by sending continuation lines without end.
        if (reply.lines.size() > 100)
            return unavailable(QStringLiteral("a reply has too many lines"));
    }
}

} // namespace bx
