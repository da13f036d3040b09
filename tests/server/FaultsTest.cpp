// What production does to a deployment: a server process killed while its clients write, and
// the database restarted under them. Clients write through ServerCloud with both processes'
// addresses, as `cloud/url` lists them.
#include "server/Migrator.h"
#include "server/PgConnection.h"
#include "store/cloud/CloudAuth.h"
#include "store/cloud/DocumentId.h"
#include "store/cloud/DocumentStore.h"
#include "tests/server/ServerProcess.h"
#include "tests/support/PgCluster.h"
#include "tests/support/Printers.h"
#include "tests/support/TempCloud.h"

#include <QCoroTask>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <set>

using namespace bx;
using namespace bx::test;

namespace {

QString migrated(PgCluster& cluster)
{
    const QString database = cluster.createDatabase();
    auto db = PgConnection::open(database);
    EXPECT_TRUE(db.ok());
    EXPECT_TRUE(db.ok() && migrateSchema(**db).ok());
    return database;
}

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

} // namespace

// 1,000 writes, 20 at a time, through a client that knows both processes; the one it talks to is
// killed a third of the way. Every write the client was told is done is in the database, the
// client goes on with the other process, and its live query resumes there.
TEST(ServerFaults, AKilledProcessLosesNoAcknowledgedWrite)
{
    const QString database = migrated(sharedPgCluster());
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
    const QString database = migrated(cluster);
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
    const QString database = migrated(sharedPgCluster());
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
