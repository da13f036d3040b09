// What production does to a deployment: a server process killed while its clients write, the
// database restarted under them, a network that drops mid-upload. Clients write through
// ServerCloud with both processes' addresses, as `cloud/url` lists them.
#include "server/Migrator.h"
#include "server/PgConnection.h"
#include "store/cloud/CloudAuth.h"
#include "store/cloud/DocumentId.h"
#include "store/cloud/DocumentStore.h"
#include "store/cloud/ObjectStorage.h"
#include "store/cloud/server/ServerConnection.h"
#include "store/cloud/server/WireProtocol.h"
#include "tests/server/ServerDatabase.h"
#include "tests/server/ServerProcess.h"
#include "tests/support/PgCluster.h"
#include "tests/support/Printers.h"
#include "tests/support/TempCloud.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <set>

using namespace bx;
using namespace bx::test;

namespace {

std::unique_ptr<ServerCloud> clientOf(const std::vector<const ServerProcess*>& servers)
{
    ServerCloudOptions options;
    for (const ServerProcess* server : servers)
        options.urls << server->url();
    options.timeout = std::chrono::seconds(20);
    return std::make_unique<ServerCloud>(options);
}

Document caseOf(const QString& uid, int n)
{
    return Document{{"name", Value(QStringLiteral("case %1").arg(n))}, {"participants", Value::textList({uid})}};
}

/// The ids of the cases the database holds.
std::set<QString> storedCases(const QString& database)
{
    std::set<QString> ids;
    auto db = PgConnection::open(database);
    EXPECT_TRUE(db.ok());
    if (!db.ok())
        return ids;
    auto rows = (*db)->exec("SELECT id FROM documents WHERE collection = 'cases'");
    EXPECT_TRUE(rows.ok());
    for (int row = 0; rows.ok() && row < rows->size(); ++row)
        ids.insert(rows->text(row, 0));
    return ids;
}

/// The newest result of a live query and its failures.
struct Watch
{
    explicit Watch(std::unique_ptr<LiveQuery> query) : live(std::move(query))
    {
        QObject::connect(live.get(), &LiveQuery::changed, [this](const QueryResult& r) { result = r; });
        QObject::connect(live.get(), &LiveQuery::failed, [this](const Error& e) { failures.push_back(e.code); });
    }
    [[nodiscard]] size_t size() const { return result ? result->size() : 0; }
    std::unique_ptr<LiveQuery> live;
    std::optional<QueryResult> result;
    std::vector<QString> failures;
};

/// Case "C" of `uid`'s with a draft `version` of it that `uid` authors: where `uid` may upload.
void makeDraft(DocumentStore& store, const QString& uid, const QString& version)
{
    ASSERT_TRUE(await(store.set("cases", "C", Document{{"caseId", Value("C")}, {"participants", Value::textList({uid})}})).ok());
    ASSERT_TRUE(await(store.set("versions", version,
                                Document{{"caseId", Value("C")}, {"draft", Value(true)}, {"participants", Value::textList({uid})}}))
                    .ok());
}

/// Opens a transaction on `db` that marks the version sent, as its author's other client would;
/// the caller commits it.
void beginSending(PgConnection& db, const QString& uid, const QString& version)
{
    ASSERT_TRUE(db.execOnce("BEGIN").ok());
    const Document sent{{"caseId", Value("C")}, {"draft", Value(false)}, {"participants", Value::textList({uid})}};
    ASSERT_TRUE(db.exec("UPDATE documents SET data = $1 WHERE collection = 'versions' AND id = $2",
                        {PgParam::bytes(Value(sent).encode()), PgParam::text(version)})
                    .ok());
}

/// Whether a session of `database` waits for a lock.
bool someoneWaitsForALock(PgConnection& db)
{
    auto waiting = db.exec("SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND datname = current_database()");
    return waiting.ok() && waiting->integer(0, 0) > 0;
}

/// Rows under an object's final path, complete or not.
qint64 objectRows(const QString& database, const QString& path)
{
    auto db = PgConnection::open(database);
    if (!db.ok())
        return -1;
    auto rows = (*db)->exec("SELECT count(*) FROM objects WHERE path = $1", {PgParam::text(path)});
    return rows.ok() ? rows->integer(0, 0) : -1;
}

QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(20240518);
    for (char& byte : bytes)
        byte = static_cast<char>(generator.generate() & 0xff);
    return bytes;
}

/// A TCP proxy on loopback in front of one server. It forwards both ways; armed with cutAfter(n),
/// it cuts the connection that carries the n-th byte the client sends from then on, both sides
/// at once, as a network that drops would, and only once. Afterwards it forwards again, or,
/// when told so, refuses every connection, open and new. Lives on the test's thread.
class CuttingProxy
{
public:
    explicit CuttingProxy(const QUrl& target) : m_target(target)
    {
        QObject::connect(&m_listener, &QTcpServer::newConnection, [this] { accept(); });
        EXPECT_TRUE(m_listener.listen(QHostAddress::LocalHost));
        m_port = m_listener.serverPort();
    }
    ~CuttingProxy()
    {
        for (const auto& socket : m_sockets)
            socket->disconnect(); // a socket closed on deletion would reach its deleted partner
    }
    CuttingProxy(const CuttingProxy&) = delete;
    CuttingProxy& operator=(const CuttingProxy&) = delete;

    [[nodiscard]] QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port)); }
    void cutAfter(qint64 bytes, bool refuseAfterwards)
    {
        m_budget = bytes;
        m_refuse = refuseAfterwards;
    }
    [[nodiscard]] bool hasCut() const { return m_cut; }
    [[nodiscard]] int connections() const { return m_connections; }

private:
    void accept()
    {
        while (QTcpSocket* incoming = m_listener.nextPendingConnection()) {
            ++m_connections;
            incoming->setParent(nullptr);
            QTcpSocket* client = m_sockets.emplace_back(incoming).get();
            QTcpSocket* server = m_sockets.emplace_back(std::make_unique<QTcpSocket>()).get();
            // What the client sent goes on once the server side is connected.
            auto toServer = [this, client, server] {
                if (server->state() != QAbstractSocket::ConnectedState)
                    return;
                const QByteArray bytes = client->readAll();
                if (m_budget >= 0 && bytes.size() >= m_budget) {
                    server->write(bytes.left(m_budget));
                    server->flush();
                    m_budget = -1;
                    m_cut = true;
                    client->abort();
                    server->abort();
                    if (m_refuse)
                        refuseAll();
                    return;
                }
                if (m_budget >= 0)
                    m_budget -= bytes.size();
                server->write(bytes);
            };
            QObject::connect(client, &QTcpSocket::readyRead, server, toServer);
            QObject::connect(server, &QTcpSocket::connected, client, toServer);
            QObject::connect(server, &QTcpSocket::readyRead, client, [client, server] {
                const QByteArray bytes = server->readAll();
                if (client->state() == QAbstractSocket::ConnectedState)
                    client->write(bytes);
            });
            QObject::connect(client, &QTcpSocket::disconnected, server, [server] { server->disconnectFromHost(); });
            QObject::connect(server, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
            server->connectToHost(m_target.host(), static_cast<quint16>(m_target.port()));
        }
    }

    void refuseAll()
    {
        m_listener.close();
        for (const auto& socket : m_sockets)
            socket->abort();
    }

    QUrl m_target;
    QTcpServer m_listener;
    std::vector<std::unique_ptr<QTcpSocket>> m_sockets;
    quint16 m_port = 0;
    qint64 m_budget = -1; // bytes the client may still send before the cut; -1: not armed
    bool m_refuse = false;
    bool m_cut = false;
    int m_connections = 0;
};

} // namespace

// 1,000 writes, 20 at a time, through a client that knows both processes; the one it talks to is
// killed a third of the way. Every write the client was told is done is in the database, the
// client goes on with the other process, and its live query resumes there.
TEST(ServerFaults, AKilledProcessLosesNoAcknowledgedWrite)
{
    const QString database = migratedDatabase();
    ServerProcess first(database);
    ServerProcess second(database);
    ASSERT_TRUE(first.running() && second.running());
    auto client = clientOf({&first, &second});
    auto account = await(client->auth().createAccount(QStringLiteral("ann@example.org"), QStringLiteral("a-password")));
    ASSERT_TRUE(account.ok()) << account.error().text().toStdString();
    Watch mine(client->store().listen(Query{QStringLiteral("cases"), {Condition::contains(QStringLiteral("participants"), account->uid)}, {}}));
    ASSERT_TRUE(waitUntil([&] { return mine.result.has_value(); }));

    constexpr int Writes = 1000;
    constexpr int InFlight = 20;
    std::set<QString> acknowledged;
    std::vector<Error> refused;
    int started = 0;
    int running = 0;
    QElapsedTimer sinceKill;
    qint64 lastAckMs = 0;
    qint64 longestPauseMs = 0; // between acknowledgements, from the kill on
    auto write = [&](int n) -> QCoro::Task<> {
        const QString id = generateDocumentId();
        QCoro::Task<Status> writing = client->store().set(QStringLiteral("cases"), id, caseOf(account->uid, n));
        Status written = co_await writing;
        if (written) {
            acknowledged.insert(id);
            if (sinceKill.isValid()) {
                longestPauseMs = std::max(longestPauseMs, sinceKill.elapsed() - lastAckMs);
                lastAckMs = sinceKill.elapsed();
            }
        } else {
            refused.push_back(written.error());
        }
        --running;
    };
    bool killed = false;
    ASSERT_TRUE(waitUntil(
        [&] {
            while (running < InFlight && started < Writes) {
                ++running;
                write(started++);
            }
            if (!killed && acknowledged.size() >= Writes / 3) {
                killed = true;
                first.kill();
                sinceKill.start();
            }
            return started == Writes && running == 0;
        },
        std::chrono::seconds(120)));
    ASSERT_TRUE(killed);

    const std::set<QString> stored = storedCases(database);
    for (const QString& id : acknowledged)
        EXPECT_TRUE(stored.count(id)) << "acknowledged but not stored: " << id.toStdString();
    EXPECT_EQ(acknowledged.size(), size_t(Writes)) << "the client went on with the other process";
    for (const Error& error : refused)
        ADD_FAILURE() << "refused: " << error.text().toStdString();
    std::printf("[ failover ] longest pause between acknowledged writes after the kill: %lld ms\n",
                static_cast<long long>(longestPauseMs));

    // The live query resumed on the other process and shows every case.
    EXPECT_TRUE(waitUntil([&] { return mine.size() == stored.size(); }, std::chrono::seconds(20)))
        << mine.size() << " of " << stored.size();
}

// The database stops at once, as a crash would, while a client writes and another follows live,
// and starts again. During the outage the clients get errors and nothing else (no sign-out);
// afterwards both server processes serve again by themselves, and the live query, kept across
// the outage, shows what was written after it.
TEST(ServerFaults, ADatabaseRestartIsSurvived)
{
    PgCluster cluster;
    const QString database = migratedDatabase(cluster);
    ServerProcess first(database);
    ServerProcess second(database);
    ASSERT_TRUE(first.running() && second.running());
    auto writer = clientOf({&first});
    auto reader = clientOf({&second});
    auto account = await(writer->auth().createAccount(QStringLiteral("ann@example.org"), QStringLiteral("a-password")));
    ASSERT_TRUE(account.ok()) << account.error().text().toStdString();
    auto token = await(writer->auth().keepSession());
    ASSERT_TRUE(token.ok());
    ASSERT_TRUE(await(reader->auth().resumeSession(*token)).ok());
    Watch cases(reader->store().listen(Query{QStringLiteral("cases"), {Condition::contains(QStringLiteral("participants"), account->uid)}, {}}));
    ASSERT_TRUE(waitUntil([&] { return cases.result.has_value(); }));
    ASSERT_TRUE(await(writer->store().set(QStringLiteral("cases"), generateDocumentId(), caseOf(account->uid, 0))).ok());
    ASSERT_TRUE(waitUntil([&] { return cases.size() == 1; }));

    cluster.stop();
    for (int n = 1; n <= 3; ++n) {
        const Status during = await(writer->store().set(QStringLiteral("cases"), generateDocumentId(), caseOf(account->uid, n)));
        ASSERT_FALSE(during.ok());
        EXPECT_EQ(during.error().code, "unavailable") << during.error().text().toStdString();
    }
    EXPECT_TRUE(waitUntil([&] { return !cases.failures.empty(); })) << "the live query reports the outage";
    cluster.start();

    // The servers reconnect by themselves: writes go through again, the same sessions hold.
    Status after = Error(QStringLiteral("not tried"), QStringLiteral("none"));
    const QString written = generateDocumentId();
    ASSERT_TRUE(waitUntil(
        [&] {
            after = await(writer->store().set(QStringLiteral("cases"), written, caseOf(account->uid, 4)));
            return after.ok();
        },
        std::chrono::seconds(30)))
        << after.error().text().toStdString();
    EXPECT_TRUE(waitUntil([&] { return cases.size() == 2; }, std::chrono::seconds(20)))
        << "the live query resumed after the outage: " << cases.size();
    for (const QString& code : cases.failures)
        EXPECT_TRUE(code == "unavailable" || code == "network") << code.toStdString();
    const auto got = await(reader->store().get(QStringLiteral("cases"), written));
    EXPECT_TRUE(got.ok() && got->exists()) << (got.ok() ? "missing" : got.error().text().toStdString());
}

// The access rules decide on documents as they stand, and the write they allow happens after.
// Here the version is sent (no longer a draft) by another writer between the two: its change is
// made and held uncommitted before the check, committed once the write waits for it. The
// write must not go through on the strength of the draft the rules saw.
TEST(ServerFaults, AWriteIsRefusedWhenWhatItWasAllowedOnChangesBeforeItCommits)
{
    const QString database = migratedDatabase();
    ServerProcess server(database);
    ASSERT_TRUE(server.running());
    auto client = clientOf({&server});
    auto account = await(client->auth().createAccount(QStringLiteral("ann@example.org"), QStringLiteral("a-password")));
    ASSERT_TRUE(account.ok()) << account.error().text().toStdString();
    const QString uid = account->uid;
    const Document draft{{"caseId", Value("C")}, {"draft", Value(true)}, {"participants", Value::textList({uid})}};
    ASSERT_TRUE(await(client->store().set("cases", "C", Document{{"caseId", Value("C")}, {"participants", Value::textList({uid})}})).ok());
    ASSERT_TRUE(await(client->store().set("versions", "V", draft)).ok());
    const Document record{{"caseId", Value("C")}, {"versionId", Value("V")}, {"name", Value("terms")}};
    ASSERT_TRUE(await(client->store().set("versiondocuments", "D1", record)).ok()) << "a draft's documents are its author's to write";

    auto sender = PgConnection::open(database);
    auto watcher = PgConnection::open(database);
    ASSERT_TRUE(sender.ok() && watcher.ok());
    ASSERT_TRUE((*sender)->execOnce("BEGIN").ok());
    Document sent = draft;
    sent["draft"] = Value(false);
    ASSERT_TRUE((*sender)->exec("UPDATE documents SET data = $1 WHERE collection = 'versions' AND id = 'V'",
                             {PgParam::bytes(Value(sent).encode())})
                    .ok());

    std::optional<Status> written;
    auto writing = [&]() -> QCoro::Task<> {
        QCoro::Task<Status> setting = client->store().set("versiondocuments", "D2", record);
        written = co_await setting;
    };
    writing();
    // The write either went through at once (the check and the write are apart) or waits for
    // the uncommitted change of the version.
    ASSERT_TRUE(waitUntil(
        [&] {
            auto waiting = (*watcher)->exec("SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND datname = current_database()");
            return written.has_value() || (waiting.ok() && waiting->integer(0, 0) > 0);
        },
        std::chrono::seconds(20)));
    ASSERT_TRUE((*sender)->execOnce("COMMIT").ok());
    ASSERT_TRUE(waitUntil([&] { return written.has_value(); }, std::chrono::seconds(20)));

    ASSERT_FALSE(written->ok()) << "a document written into a version that was sent meanwhile";
    EXPECT_EQ(written->error().code, "permission-denied") << written->error().text().toStdString();
    const auto stored = await(client->store().get("versiondocuments", "D2"));
    ASSERT_TRUE(stored.ok());
    EXPECT_FALSE(stored->exists());
}

// An upload goes into a draft its caller authors, and its object appears only at the finish.
// When the version is sent between the start and the finish, whether before the finish is
// asked or while it commits (the change held uncommitted until the finish waits for it), the
// version receives nothing: the finish is refused and no object appears under the path.
TEST(ServerFaults, AnUploadIsRefusedWhenItsVersionIsSentBeforeItFinishes)
{
    const QString database = migratedDatabase(sharedPgCluster());
    ServerProcess server(database);
    ASSERT_TRUE(server.running());
    auto client = clientOf({&server});
    auto account = await(client->auth().createAccount(QStringLiteral("ann@example.org"), QStringLiteral("a-password")));
    ASSERT_TRUE(account.ok()) << account.error().text().toStdString();
    auto token = await(client->auth().keepSession());
    ASSERT_TRUE(token.ok());
    // The steps of an upload one by one, as ServerObjectStorage sends them.
    ServerCloudOptions options;
    options.urls = {server.url()};
    options.timeout = std::chrono::seconds(20);
    ServerConnection connection(options);
    connection.setSession(*account, *token);
    auto watcher = PgConnection::open(database);
    ASSERT_TRUE(watcher.ok());

    for (const bool whileFinishing : {false, true}) {
        SCOPED_TRACE(whileFinishing ? "sent while the finish commits" : "sent before the finish");
        const QString version = whileFinishing ? QStringLiteral("V2") : QStringLiteral("V1");
        ASSERT_NO_FATAL_FAILURE(makeDraft(client->store(), account->uid, version));
        const QString path = QStringLiteral("Root/C/%1/terms.docx.encrypted").arg(version);
        auto started = await(connection.call(QString::fromLatin1(wire::path::UploadStart), QCborMap{{wire::key::Path, path}}));
        ASSERT_TRUE(started.ok()) << started.error().text().toStdString();
        const QString upload = started->value(wire::key::Upload).toString();
        auto appended = await(connection.call(QString::fromLatin1(wire::path::UploadChunk),
                                              QCborMap{{wire::key::Upload, upload},
                                                       {wire::key::Offset, 0},
                                                       {wire::key::Bytes, QByteArray("the terms")}}));
        ASSERT_TRUE(appended.ok()) << appended.error().text().toStdString();

        auto sender = PgConnection::open(database);
        ASSERT_TRUE(sender.ok());
        ASSERT_NO_FATAL_FAILURE(beginSending(**sender, account->uid, version));
        if (!whileFinishing) {
            ASSERT_TRUE((*sender)->execOnce("COMMIT").ok());
        }
        std::optional<Result<QCborMap>> finished;
        auto finishing = [&]() -> QCoro::Task<> {
            QCoro::Task<Result<QCborMap>> calling = connection.call(
                QString::fromLatin1(wire::path::UploadFinish), QCborMap{{wire::key::Upload, upload}, {wire::key::Size, 9}});
            finished = co_await calling;
        };
        finishing();
        if (whileFinishing) {
            // The finish either went through at once (the check and the finish are apart) or
            // waits for the uncommitted change of the version.
            ASSERT_TRUE(waitUntil([&] { return finished.has_value() || someoneWaitsForALock(**watcher); },
                                  std::chrono::seconds(20)));
            ASSERT_TRUE((*sender)->execOnce("COMMIT").ok());
        }
        ASSERT_TRUE(waitUntil([&] { return finished.has_value(); }, std::chrono::seconds(20)));

        ASSERT_FALSE(finished->ok()) << "an object stored into a version that was sent";
        EXPECT_EQ(finished->error().code, "permission-denied") << finished->error().text().toStdString();
        const Status fetched = await(client->storage().download(path, server.scratch() + "/fetched"));
        ASSERT_FALSE(fetched.ok());
        EXPECT_EQ(fetched.error().code, "not-found");
        EXPECT_EQ(objectRows(database, path), 0);
    }
}

// The network between a client and its server drops while a multi-chunk upload is under way.
// The client sends the step again and the object ends complete, byte for byte. When the server
// stays out of reach until the client gives up, there is no object at all: never a part of one.
TEST(ServerFaults, AnUploadCutByTheNetworkEndsCompleteOrAbsent)
{
    const QString database = migratedDatabase(sharedPgCluster());
    ServerProcess server(database);
    ASSERT_TRUE(server.running());
    auto direct = server.client();
    auto account = await(direct->auth().createAccount(QStringLiteral("ann@example.org"), QStringLiteral("a-password")));
    ASSERT_TRUE(account.ok()) << account.error().text().toStdString();
    auto token = await(direct->auth().keepSession());
    ASSERT_TRUE(token.ok());
    ASSERT_NO_FATAL_FAILURE(makeDraft(direct->store(), account->uid, QStringLiteral("V")));
    const QByteArray original = randomBytes(5 * wire::MaxChunkBytes + 12345);
    const QString local = server.scratch() + "/original";
    {
        QFile file(local);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(original) == original.size());
    }

    for (const bool refuseAfterwards : {false, true}) {
        SCOPED_TRACE(refuseAfterwards ? "the server stays out of reach" : "the network comes back");
        CuttingProxy proxy(server.url());
        ServerCloudOptions options;
        options.urls = {proxy.url()};
        options.timeout = std::chrono::seconds(20);
        ServerCloud client(options);
        ASSERT_TRUE(await(client.auth().resumeSession(*token)).ok());
        const QString path = refuseAfterwards ? QStringLiteral("Root/C/V/lost.encrypted") : QStringLiteral("Root/C/V/kept.encrypted");
        // Halfway through the third chunk.
        proxy.cutAfter(2 * wire::MaxChunkBytes + wire::MaxChunkBytes / 2, refuseAfterwards);
        auto uploaded = await(client.storage().upload(path, local));
        EXPECT_TRUE(proxy.hasCut());

        const QString fetched = server.scratch() + "/fetched";
        QFile::remove(fetched);
        const Status downloaded = await(direct->storage().download(path, fetched));
        if (!refuseAfterwards) {
            ASSERT_TRUE(uploaded.ok()) << uploaded.error().text().toStdString();
            EXPECT_GE(proxy.connections(), 2) << "the step was sent again on a new connection";
            ASSERT_TRUE(downloaded.ok()) << downloaded.error().text().toStdString();
            QFile file(fetched);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const QByteArray back = file.readAll();
            EXPECT_EQ(back.size(), original.size());
            EXPECT_TRUE(back == original) << "the object holds other bytes than were uploaded";
        } else {
            ASSERT_FALSE(uploaded.ok()) << "an upload reported done that the server could not have finished";
            EXPECT_EQ(uploaded.error().code, "network") << uploaded.error().text().toStdString();
            ASSERT_FALSE(downloaded.ok());
            EXPECT_EQ(downloaded.error().code, "not-found") << downloaded.error().text().toStdString();
            EXPECT_EQ(objectRows(database, path), 0);
            EXPECT_FALSE(QFile::exists(fetched));
        }
    }
}
