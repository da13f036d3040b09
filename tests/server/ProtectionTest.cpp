#include "server/Migrator.h"
#include "server/PgAccounts.h"
#include "server/PgConnection.h"
#include "store/cloud/server/WireProtocol.h"
#include "tests/server/ServerDatabase.h"
#include "tests/server/ServerProcess.h"
#include "tests/server/SmtpSink.h"
#include "tests/support/PgCluster.h"
#include "tests/support/Printers.h"
#include "tests/support/TempCloud.h"

#include <QCborArray>
#include <QDateTime>
#include <QFile>
#include <QTcpSocket>

#include <gtest/gtest.h>

using namespace bx;
using namespace bx::test;

namespace {

std::unique_ptr<ServerCloud> signedUp(const ServerProcess& server, const QString& email)
{
    auto client = server.client();
    auto account = await(client->auth().createAccount(email, QStringLiteral("a-password")));
    EXPECT_TRUE(account) << account.error().text().toStdString();
    return client;
}

QString codeOf(const Status& status)
{
    return status ? QString() : status.error().code;
}

template <typename T>
QString codeOf(const Result<T>& result)
{
    return result ? QString() : result.error().code;
}

/// A live WebSocket spoken by hand, so a test can stop reading it or read its refusals as they
/// are: the handshake, masked client frames, and the server's frames parsed one by one.
class RawLive
{
public:
    RawLive(const QUrl& server, const QString& token)
    {
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(server.port()));
        if (!m_socket.waitForConnected(5000))
            return;
        m_socket.write("GET /v1/live HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nAuthorization: Bearer "
                       + token.toUtf8() + "\r\n\r\n");
        waitUntil([this] { return m_socket.peek(4096).contains("\r\n\r\n") || m_socket.state() != QAbstractSocket::ConnectedState; },
                  std::chrono::seconds(10));
        const QByteArray head = m_socket.peek(4096);
        const qsizetype end = head.indexOf("\r\n\r\n");
        m_status = head.mid(9, 3).toInt();
        if (end >= 0)
            m_socket.read(end + 4);
    }

    [[nodiscard]] int status() const { return m_status; }
    QTcpSocket& socket() { return m_socket; }

    void subscribe(qint64 id, const Query& query)
    {
        const QByteArray payload = wire::encode(
            QCborMap{{wire::key::Op, wire::live::Subscribe}, {wire::key::Id, id}, {wire::key::Query, wire::fromQuery(query)}});
        QByteArray frame;
        frame += char(0x82); // final binary frame
        if (payload.size() < 126) {
            frame += char(0x80 | payload.size());
        } else {
            frame += char(0x80 | 126);
            frame += char((payload.size() >> 8) & 0xff);
            frame += char(payload.size() & 0xff);
        }
        const char mask[4] = {0x12, 0x34, 0x56, 0x78};
        frame.append(mask, 4);
        for (qsizetype i = 0; i < payload.size(); ++i)
            frame += char(payload[i] ^ mask[i % 4]);
        m_socket.write(frame);
        m_socket.flush();
    }

    /// The next message of the server (waiting up to 10 s); empty when none came.
    QCborMap next()
    {
        QCborMap message;
        waitUntil(
            [&] {
                m_buffer += m_socket.readAll();
                if (m_buffer.size() < 2)
                    return false;
                qint64 length = quint8(m_buffer[1]) & 0x7f;
                qsizetype at = 2;
                if (length == 126) {
                    if (m_buffer.size() < 4)
                        return false;
                    length = (qint64(quint8(m_buffer[2])) << 8) | quint8(m_buffer[3]);
                    at = 4;
                } else if (length == 127) {
                    if (m_buffer.size() < 10)
                        return false;
                    length = 0;
                    for (int i = 2; i < 10; ++i)
                        length = (length << 8) | quint8(m_buffer[i]);
                    at = 10;
                }
                if (m_buffer.size() < at + length)
                    return false;
                if (auto parsed = wire::parseBody(m_buffer.mid(at, length)))
                    message = *parsed;
                m_buffer.remove(0, at + length);
                return true;
            },
            std::chrono::seconds(10));
        return message;
    }

private:
    QTcpSocket m_socket;
    QByteArray m_buffer;
    int m_status = 0;
};

Query casesOf(const QString& uid)
{
    return Query{"cases", {Condition::contains("participants", uid)}, {}};
}

} // namespace

// Two server processes deliver the verification mails of both: the mail server gets each once.
// While it is down the mails wait in the outbox; once it is back on its port, every one arrives,
// once, and the outbox shows them sent.
TEST(ServerMail, EachMailOnceFromTwoProcessesAndAfterAnOutage)
{
    SmtpSink sink;
    ASSERT_TRUE(sink.start());
    const QString database = migratedDatabase();
    const std::map<QString, QString> mail{
        {"BRIXEL_MAIL_HOST", "127.0.0.1"},           {"BRIXEL_MAIL_PORT", QString::number(sink.port())},
        {"BRIXEL_MAIL_SECURITY", "none"},            {"BRIXEL_MAIL_FROM", "Brixel <noreply@example.org>"},
        {"BRIXEL_MAIL_POLL_MS", "300"},              {"BRIXEL_MAIL_RETRY_MS", "100"},
        {"BRIXEL_MAIL_MAX_RETRY_MS", "500"},         {"BRIXEL_MAIL_TIMEOUT_MS", "3000"},
    };
    ServerProcess first(database, mail);
    ServerProcess second(database, mail);
    ASSERT_TRUE(first.running() && second.running());

    std::vector<std::unique_ptr<ServerCloud>> people;
    auto verify = [&](int from, int to, const char* prefix) {
        for (int i = from; i < to; ++i) {
            auto client = signedUp(i % 2 ? second : first, QStringLiteral("%1%2@example.org").arg(QLatin1String(prefix)).arg(i));
            auto account = await(client->auth().currentAccount());
            ASSERT_TRUE(account);
            ASSERT_TRUE(await(client->auth().sendVerificationMail(*account)));
            people.push_back(std::move(client));
        }
    };
    verify(0, 6, "ann");
    ASSERT_TRUE(waitUntil([&] { return sink.messages().size() >= 6; }, std::chrono::seconds(30)));

    const quint16 port = sink.port();
    sink.stop();
    verify(6, 10, "bob");
    PgAccounts accounts(std::make_shared<PgPool>(database, 1), {});
    ASSERT_TRUE(waitUntil(
        [&] {
            auto outbox = accounts.listOutbox();
            return outbox && std::count_if(outbox->begin(), outbox->end(), [](const PgOutboxMail& m) {
                       return m.state() == QLatin1String("queued") && m.attempts > 0;
                   }) == 4;
        },
        std::chrono::seconds(30)))
        << "mails wait, tried and kept, while the mail server is down";

    ASSERT_TRUE(sink.start(port));
    ASSERT_TRUE(waitUntil([&] { return sink.messages().size() >= 10; }, std::chrono::seconds(30)));
    waitUntil([] { return false; }, std::chrono::milliseconds(1000)); // room for a duplicate to show
    QMap<QString, int> received;
    for (const SmtpSink::Message& m : sink.messages())
        for (const QString& to : m.to)
            ++received[to];
    EXPECT_EQ(received.size(), 10);
    for (auto it = received.begin(); it != received.end(); ++it)
        EXPECT_EQ(it.value(), 1) << it.key().toStdString();
    auto outbox = accounts.listOutbox();
    ASSERT_TRUE(outbox);
    for (const PgOutboxMail& m : *outbox)
        EXPECT_EQ(m.state(), "sent") << m.recipient.toStdString();
}

// Sign-ins and reset mails are counted per account and per client address over every process;
// once over, the answer is "too-many-requests" until the window has passed.
TEST(ServerLimits, RateLimitedSignInAndMailsWorkAgainLater)
{
    const QString database = migratedDatabase();
    const std::map<QString, QString> limits{
        {"BRIXEL_LIMIT_WINDOW_SECONDS", "3"}, {"BRIXEL_LIMIT_PER_ACCOUNT", "3"}, {"BRIXEL_LIMIT_PER_ADDRESS", "4"}};
    ServerProcess first(database, limits);
    ServerProcess second(database, limits);
    ASSERT_TRUE(first.running() && second.running());
    signedUp(first, QStringLiteral("ann@example.org"));

    // Start right at the beginning of a window, so that the counts below share one.
    const qint64 windowMs = 3000;
    waitUntil([&] { return QDateTime::currentMSecsSinceEpoch() % windowMs < 50; }, std::chrono::milliseconds(windowMs + 100));
    auto signIn = [](const ServerProcess& server) {
        return codeOf(await(server.client()->auth().signIn(QStringLiteral("ann@example.org"), QStringLiteral("a-password"))));
    };
    EXPECT_EQ(signIn(first), "");
    EXPECT_EQ(signIn(second), "");
    EXPECT_EQ(signIn(first), "");
    EXPECT_EQ(signIn(second), "too-many-requests") << "the fourth sign-in of one account, on either process";

    // Reset mails count apart from sign-ins; four from this address, whatever account they name.
    auto reset = [&](const QString& email) { return codeOf(await(second.client()->auth().sendPasswordResetMail(email))); };
    for (const char* email : {"ann@example.org", "bob@example.org", "cy@example.org", "dee@example.org"})
        EXPECT_NE(reset(QString::fromLatin1(email)), "too-many-requests") << email;
    EXPECT_EQ(reset(QStringLiteral("eve@example.org")), "too-many-requests") << "the fifth from one address";

    ASSERT_TRUE(waitUntil([&] { return signIn(first).isEmpty(); }, std::chrono::milliseconds(windowMs + 2000)))
        << "the next window lets the account in again";
}

// The storage quota refuses an upload that would go over it, keeps nothing of it, and counts a
// replaced object once.
TEST(ServerLimits, StorageQuotaRefusesAnUploadAndKeepsNothingOfIt)
{
    ServerProcess server(migratedDatabase(), {{"BRIXEL_STORAGE_QUOTA_BYTES", "3000000"}});
    ASSERT_TRUE(server.running());
    auto ann = signedUp(server, QStringLiteral("ann@example.org"));
    const QString uid = await(ann->auth().currentAccount())->uid;
    ASSERT_TRUE(await(ann->store().set("cases", "C1", Document{{"participants", Value::textList({uid})}})));
    ASSERT_TRUE(await(ann->store().set(
        "versions", "V1", Document{{"caseId", Value("C1")}, {"draft", Value(true)}, {"participants", Value::textList({uid})}})));
    auto file = [&](const QString& name, qint64 size) {
        const QString path = server.scratch() + QLatin1Char('/') + name;
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QByteArray(size, 'q'));
        return path;
    };

    ASSERT_TRUE(await(ann->storage().upload("Root/C1/V1/one.encrypted", file("one", 1800000))));
    auto over = await(ann->storage().upload("Root/C1/V1/two.encrypted", file("two", 1800000)));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().code, "quota-exceeded");
    EXPECT_TRUE(over.error().message.contains("quota")) << over.error().message.toStdString();
    EXPECT_EQ(codeOf(await(ann->storage().download("Root/C1/V1/two.encrypted", server.scratch() + "/back"))), "not-found");
    // Replacing the first object counts its new size only.
    ASSERT_TRUE(await(ann->storage().upload("Root/C1/V1/one.encrypted", file("bigger", 2500000))));
    EXPECT_TRUE(await(ann->storage().upload("Root/C1/V1/three.encrypted", file("three", 400000))));
}

// An account holds at most so many live connections and live queries per process; the next one
// is refused with "too-many-requests", and a closed connection gives its place back.
TEST(ServerLimits, LiveConnectionsAndQueriesPerAccount)
{
    ServerProcess server(migratedDatabase(), {{"BRIXEL_LIMIT_LIVE_CONNECTIONS", "2"}, {"BRIXEL_LIMIT_LIVE_QUERIES", "3"}});
    ASSERT_TRUE(server.running());
    auto ann = signedUp(server, QStringLiteral("ann@example.org"));
    const QString uid = await(ann->auth().currentAccount())->uid;
    const QString token = *await(ann->auth().keepSession());

    auto one = std::make_unique<RawLive>(server.url(), token);
    RawLive two(server.url(), token);
    EXPECT_EQ(one->status(), 101);
    EXPECT_EQ(two.status(), 101);
    EXPECT_EQ(RawLive(server.url(), token).status(), 429);

    for (qint64 id = 1; id <= 2; ++id) {
        one->subscribe(id, casesOf(uid));
        EXPECT_EQ(one->next().value(wire::key::Op).toString(), wire::live::Result);
    }
    two.subscribe(3, casesOf(uid));
    EXPECT_EQ(two.next().value(wire::key::Op).toString(), wire::live::Result);
    two.subscribe(4, casesOf(uid));
    const QCborMap refused = two.next();
    EXPECT_EQ(refused.value(wire::key::Op).toString(), wire::live::Failed);
    EXPECT_EQ(refused.value(wire::key::Code).toString(), "too-many-requests");

    // The first connection goes, and with it its two queries and its place.
    one.reset();
    ASSERT_TRUE(waitUntil(
        [&] {
            RawLive again(server.url(), token);
            return again.status() == 101;
        },
        std::chrono::seconds(5)));
    two.subscribe(5, casesOf(uid));
    EXPECT_EQ(two.next().value(wire::key::Op).toString(), wire::live::Result);
}

// A client that subscribes and then stops reading while writes flood its live query is dropped
// once its unsent pushes pass the limit; a client that reads goes on getting them.
TEST(ServerLimits, ClientThatStopsReadingIsDropped)
{
    ServerProcess server(migratedDatabase(), {{"BRIXEL_LIMIT_MAX_UNSENT_BYTES", "262144"}});
    ASSERT_TRUE(server.running());
    auto ann = signedUp(server, QStringLiteral("ann@example.org"));
    const QString uid = await(ann->auth().currentAccount())->uid;
    const QString filler(60000, QLatin1Char('x'));
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(await(ann->store().set("cases", QStringLiteral("C%1").arg(i),
                                           Document{{"participants", Value::textList({uid})}, {"text", Value(filler)}})));

    RawLive slow(server.url(), *await(ann->auth().keepSession()));
    ASSERT_EQ(slow.status(), 101);
    slow.socket().setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 16384);
    slow.socket().setReadBufferSize(4096);
    slow.subscribe(1, casesOf(uid));

    auto reader = server.client();
    ASSERT_TRUE(await(reader->auth().signIn(QStringLiteral("ann@example.org"), QStringLiteral("a-password"))));
    int seen = 0;
    std::unique_ptr<LiveQuery> live = reader->store().listen(casesOf(uid));
    QObject::connect(live.get(), &LiveQuery::changed, [&seen](const QueryResult&) { ++seen; });
    ASSERT_TRUE(waitUntil([&] { return seen >= 1; }, std::chrono::seconds(20))) << "the reader's first result";

    // About half a megabyte a push, one push a round (the next write waits for the reader to see
    // the last, so no two are merged): far more than the kernel's buffers and the limit together.
    for (int round = 0; round < 40; ++round) {
        const int before = seen;
        ASSERT_TRUE(await(ann->store().update("cases", "C0", Document{{"round", Value(round)}})));
        ASSERT_TRUE(waitUntil([&] { return seen > before; }, std::chrono::seconds(20))) << "a reading client keeps up";
    }

    // Reading now finds the end of the connection: the server dropped it.
    slow.socket().setReadBufferSize(0);
    EXPECT_TRUE(waitUntil(
        [&] {
            slow.socket().readAll();
            return slow.socket().state() == QAbstractSocket::UnconnectedState;
        },
        std::chrono::seconds(20)));
}

// Mail settings that cannot be safe or cannot work stop the server before it listens.
TEST(ServerMail, UnsafeOrIncompleteMailSettingsAreRefused)
{
    const QString database = migratedDatabase();
    const std::map<QString, QString> cases[] = {
        {{"BRIXEL_MAIL_HOST", "mail.example.org"}, {"BRIXEL_MAIL_SECURITY", "none"}, {"BRIXEL_MAIL_FROM", "a@example.org"}},
        {{"BRIXEL_MAIL_HOST", "mail.example.org"}, {"BRIXEL_MAIL_SECURITY", "ssl3"}, {"BRIXEL_MAIL_FROM", "a@example.org"}},
        {{"BRIXEL_MAIL_HOST", "mail.example.org"}},
        {{"BRIXEL_MAIL_HOST", "mail.example.org"}, {"BRIXEL_MAIL_FROM", "a@example.org"}, {"BRIXEL_MAIL_USER", "mailer"}},
        {{"BRIXEL_MAIL_HOST", "mail.example.org"}, {"BRIXEL_MAIL_FROM", "a@example.org"}, {"BRIXEL_MAIL_PASSWORD_FILE", "/nonexistent"}},
    };
    for (const auto& settings : cases) {
        ServerProcess server(database, settings);
        EXPECT_FALSE(server.running()) << settings.begin()->second.toStdString() << " with " << settings.size() << " settings";
    }
}
