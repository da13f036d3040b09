#include "server/PgAccounts.h"
#include "server/mail/MailMessage.h"
#include "server/mail/PgMailSender.h"
#include "server/mail/SmtpClient.h"
#include "tests/server/ServerDatabase.h"
#include "tests/server/SmtpSink.h"
#include "tests/support/Printers.h"
#include "tests/support/TempCloud.h"

#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

using namespace bx;
using namespace bx::test;

namespace {

/// Runs blocking SMTP work on a worker while the sink answers on this thread.
template <typename Work>
auto offThread(Work work)
{
    QFuture<decltype(work())> running = QtConcurrent::run(work);
    EXPECT_TRUE(waitUntil([&] { return running.isFinished(); }, std::chrono::seconds(60)));
    return running.result();
}

SmtpSettings plainTo(const SmtpSink& sink)
{
    SmtpSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = sink.port();
    settings.security = SmtpSettings::Security::None;
    settings.timeoutMs = 5000;
    return settings;
}

Status sendOne(const SmtpSettings& settings, const QByteArray& message)
{
    return offThread([settings, message] {
        SmtpSession session(settings);
        Status opened = session.open();
        if (!opened)
            return opened;
        return session.send(QStringLiteral("noreply@example.org"), QStringLiteral("ann@example.org"), message);
    });
}

/// The body of a message of the sink, decoded from its base64.
QString bodyOf(const QByteArray& message)
{
    const qsizetype split = message.indexOf("\r\n\r\n");
    return QString::fromUtf8(QByteArray::fromBase64(message.mid(split + 4)));
}

QByteArray header(const QByteArray& message, const QByteArray& name)
{
    for (const QByteArray& line : message.left(message.indexOf("\r\n\r\n")).split('\n'))
        if (line.startsWith(name + ": "))
            return line.mid(name.size() + 2).trimmed();
    return {};
}

} // namespace

// DATA ends at a line of one dot, so every line that starts with a dot gets a second one, and
// bare line ends become CRLF; the sink undoes the stuffing and must see the text unchanged.
TEST(Mail, DotStuffingAndLineEnds)
{
    const std::pair<QByteArray, QByteArray> cases[] = {
        {"plain", "plain\r\n"},
        {".", "..\r\n"},
        {"a\n.\nb", "a\r\n..\r\nb\r\n"},
        {"..two\r\n.", "...two\r\n..\r\n"},
        {"bare\rcr\n", "bare\r\ncr\r\n"},
        {"", "\r\n"},
    };
    for (const auto& [message, stuffed] : cases)
        EXPECT_EQ(dotStuffed(message), stuffed) << message.toStdString();

    SmtpSink sink;
    ASSERT_TRUE(sink.start());
    ASSERT_TRUE(sendOne(plainTo(sink), "Subject: x\r\n\r\n.\r\n..leading\r\nend.\r\n"));
    ASSERT_EQ(sink.messages().size(), 1);
    EXPECT_EQ(sink.messages()[0].data, "Subject: x\r\n\r\n.\r\n..leading\r\nend.\r\n");
    EXPECT_EQ(sink.messages()[0].from, "noreply@example.org");
    EXPECT_EQ(sink.messages()[0].to, QStringList{"ann@example.org"});
}

// The headers a mail client needs, a subject that is not ASCII as encoded words, a UTF-8 body in
// base64, and no way for a value to add a header of its own.
TEST(Mail, MessageHeadersAndBody)
{
    MailMessage mail;
    mail.from = QStringLiteral("Brixel Büro <noreply@example.org>");
    mail.to = QStringLiteral("ann@example.org");
    mail.subject = QStringLiteral("Bestätigen Sie Ihre Adresse – 確認\r\nBcc: eve@example.org");
    mail.body = QStringLiteral("Grüße,\nder Code: abc\n.\nEnde");
    mail.date = Timestamp::fromMicros(1709647629120456);
    mail.messageId = QStringLiteral("brixel-mail-7-1@example.org");
    const QByteArray encoded = mail.encode();

    EXPECT_EQ(header(encoded, "To"), "ann@example.org");
    EXPECT_EQ(header(encoded, "Date"), "Tue, 05 Mar 2024 14:07:09 +0000");
    EXPECT_EQ(header(encoded, "Message-ID"), "<brixel-mail-7-1@example.org>");
    EXPECT_EQ(header(encoded, "MIME-Version"), "1.0");
    EXPECT_EQ(header(encoded, "Content-Type"), "text/plain; charset=UTF-8");
    EXPECT_EQ(header(encoded, "Content-Transfer-Encoding"), "base64");
    EXPECT_TRUE(header(encoded, "From").endsWith(" <noreply@example.org>"));
    EXPECT_TRUE(header(encoded, "From").startsWith("=?UTF-8?B?"));
    EXPECT_TRUE(header(encoded, "Bcc").isEmpty()) << encoded.toStdString();
    for (const QByteArray& line : encoded.split('\n'))
        EXPECT_LE(line.size(), 78) << line.toStdString();
    // The encoded words of the subject decode back to the one-line subject.
    const QByteArray head = encoded.left(encoded.indexOf("\r\n\r\n"));
    const qsizetype start = head.indexOf("Subject: ") + 9;
    QByteArray subject;
    for (const QByteArray& word : head.mid(start, head.indexOf("\r\nDate:") - start).split('\n')) {
        const QByteArray w = word.trimmed();
        ASSERT_TRUE(w.startsWith("=?UTF-8?B?") && w.endsWith("?=")) << w.toStdString();
        subject += QByteArray::fromBase64(w.mid(10, w.size() - 12));
    }
    EXPECT_EQ(QString::fromUtf8(subject), QStringLiteral("Bestätigen Sie Ihre Adresse – 確認 Bcc: eve@example.org"));
    EXPECT_EQ(bodyOf(encoded), QStringLiteral("Grüße,\r\nder Code: abc\r\n.\r\nEnde"));
    EXPECT_EQ(envelopeAddress(mail.from), QStringLiteral("noreply@example.org"));
}

// STARTTLS before AUTH, with the server's certificate checked against the configured authority;
// and every way a session can fail, each with the code the sender decides by.
TEST(Mail, SessionSecurityAuthenticationAndFailures)
{
    const TestCertificate& tls = testCertificate();
    SmtpSink sink;
    sink.options.user = QStringLiteral("mailer");
    sink.options.password = QStringLiteral("smtp-secret");
    sink.options.certificate = tls.certificate;
    sink.options.key = tls.key;
    ASSERT_TRUE(sink.start());

    SmtpSettings secure = plainTo(sink);
    secure.host = QStringLiteral("localhost");
    secure.security = SmtpSettings::Security::StartTls;
    secure.user = QStringLiteral("mailer");
    secure.password = QStringLiteral("smtp-secret");
    secure.caFile = tls.caFile;
    Status sent = sendOne(secure, "Subject: s\r\n\r\nbody\r\n");
    ASSERT_TRUE(sent) << sent.error().text().toStdString();
    ASSERT_EQ(sink.messages().size(), 1);
    EXPECT_TRUE(sink.messages()[0].encrypted);
    EXPECT_EQ(sink.messages()[0].user, "mailer");

    struct Case
    {
        const char* name;
        std::function<void(SmtpSettings&, SmtpSink::Options&)> change;
        const char* code;
    };
    const Case cases[] = {
        {"wrong password", [](SmtpSettings& s, SmtpSink::Options&) { s.password = QStringLiteral("wrong-secret"); }, "unavailable"},
        {"untrusted certificate", [](SmtpSettings& s, SmtpSink::Options&) { s.caFile.clear(); }, "unavailable"},
        {"no STARTTLS offered",
         [](SmtpSettings&, SmtpSink::Options& o) { o.certificate = QSslCertificate(QByteArray()); }, "unavailable"},
        {"temporary refusal of DATA", [](SmtpSettings&, SmtpSink::Options& o) { o.dataReply = 451; }, "unavailable"},
        {"permanent refusal of DATA", [](SmtpSettings&, SmtpSink::Options& o) { o.dataReply = 554; }, "rejected"},
        {"a server that never answers",
         [](SmtpSettings& s, SmtpSink::Options& o) {
             o.silent = true;
             s.timeoutMs = 300;
         },
         "unavailable"},
        {"plain text to a host that is not loopback",
         [](SmtpSettings& s, SmtpSink::Options&) {
             s.host = QStringLiteral("mail.example.org");
             s.security = SmtpSettings::Security::None;
         },
         "settings"},
    };
    const SmtpSink::Options good = sink.options;
    for (const Case& c : cases) {
        SmtpSettings settings = secure;
        sink.options = good;
        c.change(settings, sink.options);
        Status failed = sendOne(settings, "Subject: s\r\n\r\nbody\r\n");
        ASSERT_FALSE(failed) << c.name;
        EXPECT_EQ(failed.error().code, c.code) << c.name << ": " << failed.error().text().toStdString();
        EXPECT_FALSE(failed.error().text().contains(QStringLiteral("smtp-secret"))) << c.name;
        EXPECT_FALSE(failed.error().text().contains(QStringLiteral("wrong-secret"))) << c.name;
    }
    EXPECT_EQ(sink.messages().size(), 1);

    sink.stop();
    Status down = sendOne(secure, "Subject: s\r\n\r\nbody\r\n");
    ASSERT_FALSE(down);
    EXPECT_EQ(down.error().code, "unavailable");
}

namespace {

class MailSenderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sink.start());
        url = migratedDatabase();
        accounts = std::make_unique<PgAccounts>(std::make_shared<PgPool>(url, 2), PgAccounts::Options{true, {}});
    }

    PgMailSender::Options options() const
    {
        PgMailSender::Options o;
        o.smtp = plainTo(sink);
        o.from = QStringLiteral("Brixel <noreply@example.org>");
        o.pollMs = 200;
        o.firstRetryMs = 100;
        o.maxRetryMs = 400;
        o.log = [](const QString& line) { fprintf(stderr, "sender: %s\n", qPrintable(line)); };
        return o;
    }

    /// Accounts with a verification mail each, queued as sign-up queues them.
    void queueVerifications(int count, const QString& prefix)
    {
        for (int i = 0; i < count; ++i) {
            auto account = accounts->createAccount(QStringLiteral("%1%2@example.org").arg(prefix).arg(i), QStringLiteral("a-password"));
            ASSERT_TRUE(account);
            ASSERT_TRUE(accounts->mailVerification(account->uid));
        }
    }

    QMap<QString, int> receivedPerRecipient() const
    {
        QMap<QString, int> counts;
        for (const SmtpSink::Message& m : sink.messages())
            for (const QString& to : m.to)
                ++counts[to];
        return counts;
    }

    SmtpSink sink;
    QString url;
    std::unique_ptr<PgAccounts> accounts;
};

} // namespace

// Two senders on one outbox, as two server processes have: each mail reaches the mail server
// once, and the outbox then shows it sent. A mail server that goes down keeps the mails queued
// (with their attempts counted) and delivers them all, once, when it is back on its port.
TEST_F(MailSenderTest, TwoSendersDeliverEachMailOnceAcrossAnOutage)
{
    queueVerifications(15, QStringLiteral("before"));
    PgMailSender one(url, options());
    PgMailSender two(url, options());
    one.start();
    two.start();
    ASSERT_TRUE(waitUntil([&] { return sink.messages().size() >= 15; }, std::chrono::seconds(30)));

    const quint16 port = sink.port();
    sink.stop();
    queueVerifications(5, QStringLiteral("during"));
    ASSERT_TRUE(waitUntil(
        [&] {
            auto outbox = accounts->listOutbox();
            return outbox && std::count_if(outbox->begin(), outbox->end(), [](const PgOutboxMail& m) { return m.attempts >= 2; }) >= 5;
        },
        std::chrono::seconds(30)))
        << "the senders keep trying while the mail server is down";
    const auto queued = accounts->listOutbox();
    ASSERT_TRUE(queued);
    for (const PgOutboxMail& mail : *queued)
        EXPECT_EQ(mail.state(), mail.recipient.startsWith(QLatin1String("during")) ? "queued" : "sent") << mail.recipient.toStdString();

    ASSERT_TRUE(sink.start(port));
    ASSERT_TRUE(waitUntil([&] { return sink.messages().size() >= 20; }, std::chrono::seconds(30)));
    // Time for a duplicate to show up, if a sender were to send one.
    waitUntil([] { return false; }, std::chrono::milliseconds(800));
    one.stop();
    two.stop();

    const QMap<QString, int> counts = receivedPerRecipient();
    EXPECT_EQ(counts.size(), 20);
    for (auto it = counts.begin(); it != counts.end(); ++it)
        EXPECT_EQ(it.value(), 1) << it.key().toStdString();
    const auto delivered = accounts->listOutbox();
    ASSERT_TRUE(delivered);
    for (const PgOutboxMail& mail : *delivered)
        EXPECT_EQ(mail.state(), "sent") << mail.recipient.toStdString();
    // What arrived is the mail of the outbox, with the code that applies.
    const SmtpSink::Message& first = sink.messages().front();
    EXPECT_EQ(first.from, "noreply@example.org");
    const QString text = bodyOf(first.data);
    const auto code = QRegularExpression(QStringLiteral("[A-Za-z0-9_-]{40,}")).match(text);
    ASSERT_TRUE(code.hasMatch()) << text.toStdString();
    EXPECT_TRUE(accounts->applyVerificationCode(code.captured()));
}

// A mail the mail server refuses for good is marked refused and not tried again; the next one
// still goes out.
TEST_F(MailSenderTest, PermanentRefusalIsNotRetried)
{
    queueVerifications(1, QStringLiteral("refused"));
    PgMailSender sender(url, options());
    sink.options.dataReply = 554;
    auto first = offThread([&] { return sender.deliverDue(); });
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, 0);
    sink.options.dataReply = 0;
    queueVerifications(1, QStringLiteral("accepted"));
    auto second = offThread([&] { return sender.deliverDue(); });
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, 1);
    auto outbox = accounts->listOutbox();
    ASSERT_EQ(outbox->size(), 2);
    EXPECT_EQ(outbox->at(0).state(), "refused");
    EXPECT_EQ(outbox->at(0).attempts, 1);
    EXPECT_EQ(outbox->at(1).state(), "sent");
    ASSERT_EQ(sink.messages().size(), 1);
    EXPECT_EQ(sink.messages()[0].to, QStringList{"accepted0@example.org"});
}
