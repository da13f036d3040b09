#include "server/PgDocumentStore.h"
#include "tests/server/ServerDatabase.h"
#include "tests/support/DocumentStoreContract.h"
#include "tests/support/Printers.h"
#include "tests/support/TempCloud.h"

#include <gtest/gtest.h>

using namespace bx;
using namespace bx::test;

namespace {

/// A store on a database of its own; "another process" is a second store on that database,
/// with its own connections, as a second server process has.
class PgStoreUnderTest : public StoreUnderTest
{
public:
    DocumentStore& store() override { return *m_store; }
    ::testing::AssertionResult setElsewhere(const QString& collection, const QString& id, const QString& field,
                                            const QString& value) override
    {
        auto other = openStore(m_url);
        Status written = await(other->set(collection, id, Document{{field, Value(value)}}));
        if (!written)
            return ::testing::AssertionFailure() << written.error().text().toStdString();
        return ::testing::AssertionSuccess();
    }

private:
    QString m_url = migratedDatabase();
    std::unique_ptr<PgDocumentStore> m_store = openStore(m_url);
};

class PgDocumentStoreTest : public ::testing::Test
{
protected:
    QString url = migratedDatabase();
    std::unique_ptr<PgDocumentStore> server = openStore(url);
    DocumentStore& store = *server;

    static QStringList ids(const QueryResult& result)
    {
        QStringList list;
        for (const auto& snapshot : result)
            list << snapshot.id;
        return list;
    }
};

/// Collects what a live query emits.
struct Recorder
{
    std::vector<QueryResult> results;
    std::vector<Error> failures;

    explicit Recorder(LiveQuery& live)
    {
        QObject::connect(&live, &LiveQuery::changed, [this](const QueryResult& r) { results.push_back(r); });
        QObject::connect(&live, &LiveQuery::failed, [this](const Error& e) { failures.push_back(e); });
    }
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Postgres, DocumentStoreContract,
                         ::testing::Values(StoreBackEnd{"Postgres", [] { return std::make_unique<PgStoreUnderTest>(); }}),
                         backEndName);

// Text that reads as SQL is data like any other, as a collection, an id, a field name, a value
// and a list element; nothing of it runs.
TEST_F(PgDocumentStoreTest, SqlTextIsStoredVerbatim)
{
    const QStringList texts = {
        "'); DROP TABLE documents; --",
        "\" OR 1=1; DELETE FROM change_log; --",
        "$1 $2 \\x00 %s ?",
        "x'; SELECT pg_sleep(30); --",
    };
    for (const QString& text : texts) {
        const Document data{{text, Value(text)}, {"list", Value::textList({text, "other"})}};
        ASSERT_TRUE(await(store.set(text, text, data))) << text.toStdString();
        auto read = await(store.get(text, text));
        ASSERT_TRUE(read && read->exists()) << text.toStdString();
        EXPECT_EQ(*read->data, data);
        auto byEquals = await(store.query(Query{text, {Condition::equals(text, text)}, {}}));
        ASSERT_TRUE(byEquals);
        EXPECT_EQ(ids(*byEquals), QStringList({text}));
        auto byContains = await(store.query(Query{text, {Condition::contains("list", text)}, {}}));
        ASSERT_TRUE(byContains);
        EXPECT_EQ(ids(*byContains), QStringList({text}));
    }
    auto c = openConnection(url);
    auto tables = c->exec("SELECT count(*) FROM documents");
    ASSERT_TRUE(tables) << tables.error().text().toStdString();
    EXPECT_EQ(tables->integer(0, 0), texts.size());
    auto log = c->exec("SELECT count(*) FROM change_log");
    ASSERT_TRUE(log);
    EXPECT_EQ(log->integer(0, 0), texts.size());
}

// Names the tables cannot hold are refused on writing (and find nothing on reading), never
// cut short or failed inside the database.
TEST_F(PgDocumentStoreTest, UnstorableNamesAreRefused)
{
    const QString tooLong(513, QLatin1Char('n'));
    const QString withNul = QStringLiteral("a") + QChar(0) + QStringLiteral("b");
    const struct
    {
        const char* name;
        QString collection, id, field;
    } cases[] = {
        {"empty id", "cases", "", "f"},          {"slash in collection", "ca/ses", "c1", "f"},
        {"NUL in id", "cases", withNul, "f"},    {"NUL in field", "cases", "c1", withNul},
        {"long collection", tooLong, "c1", "f"}, {"long field", "cases", "c1", tooLong},
    };
    for (const auto& c : cases) {
        Status written = await(store.set(c.collection, c.id, Document{{c.field, Value(1)}}));
        ASSERT_FALSE(written) << c.name;
        EXPECT_EQ(written.error().code, QStringLiteral("invalid-argument")) << c.name;
        auto read = await(store.get(c.collection, c.id));
        ASSERT_TRUE(read) << c.name;
        EXPECT_FALSE(read->exists()) << c.name;
    }
    // 512 bytes is the longest name.
    const QString longest(512, QLatin1Char('n'));
    ASSERT_TRUE(await(store.set(longest, longest, Document{{longest, Value(longest)}})));
    EXPECT_EQ(ids(*await(store.query(Query{longest, {Condition::equals(longest, longest)}, {}}))), QStringList({longest}));
}

// Large values and many fields are indexed whole: the index keeps a hash of each value.
TEST_F(PgDocumentStoreTest, LargeDocumentsAreIndexedWhole)
{
    const QString longText(200000, QLatin1Char('x'));
    Document data{{"note", Value(longText)}};
    ValueList members;
    for (int i = 0; i < 3000; ++i) {
        data[QStringLiteral("field%1").arg(i)] = Value(i);
        members.push_back(Value(QStringLiteral("member%1").arg(i)));
    }
    members.push_back(Value("member7")); // a repeated element is one index entry
    data["members"] = Value(std::move(members));
    ASSERT_TRUE(await(store.set("big", "b1", data)));
    ASSERT_TRUE(await(store.set("big", "b2", Document{{"note", Value(longText + "y")}})));

    EXPECT_EQ(*await(store.get("big", "b1"))->data, data);
    EXPECT_EQ(ids(*await(store.query(Query{"big", {Condition::equals("note", longText)}, {}}))), QStringList({"b1"}));
    EXPECT_EQ(ids(*await(store.query(Query{"big", {Condition::contains("members", "member2999")}, {}}))), QStringList({"b1"}));
    EXPECT_EQ(ids(*await(store.query(Query{"big", {Condition::equals("field1234", 1234)}, {}}))), QStringList({"b1"}));
}

// Every write appends one row to the change log with the next sequence, and notifies
// brixel_changes with that sequence and the collection; a call that changes nothing appends
// nothing.
TEST_F(PgDocumentStoreTest, ChangeLogSequencesIncreaseAndMatchTheWrites)
{
    auto listener = openConnection(url);
    ASSERT_TRUE(listener->exec("LISTEN brixel_changes"));
    const Timestamp before = Timestamp::now();

    ASSERT_TRUE(await(store.set("cases", "a", Document{{"n", Value(1)}})));
    ASSERT_TRUE(await(store.set("versions", "b", Document{{"n", Value(1)}})));
    ASSERT_TRUE(await(store.update("cases", "a", Document{{"n", Value(2)}})));
    const Document current = *await(store.get("cases", "a"))->data;
    EXPECT_TRUE(*await(store.updateIf("cases", "a", current, Document{{"n", Value(3)}})));
    EXPECT_FALSE(*await(store.updateIf("cases", "a", current, Document{{"n", Value(4)}}))); // stale: nothing written
    EXPECT_FALSE(await(store.update("cases", "ghost", Document{{"n", Value(1)}}))); // missing: nothing written
    ASSERT_TRUE(await(store.remove("versions", "b")));
    ASSERT_TRUE(await(store.remove("versions", "b"))); // already gone: nothing written

    auto log = server->database().changesAfter(0, 100);
    ASSERT_TRUE(log) << log.error().text().toStdString();
    const std::vector<std::pair<QString, QString>> expected = {
        {"cases", "a"}, {"versions", "b"}, {"cases", "a"}, {"cases", "a"}, {"versions", "b"}};
    ASSERT_EQ(log->size(), expected.size());
    QStringList payloads;
    for (size_t i = 0; i < expected.size(); ++i) {
        const ChangeLogEntry& entry = (*log)[i];
        EXPECT_EQ(std::pair(entry.collection, entry.id), expected[i]) << i;
        if (i > 0) {
            EXPECT_GT(entry.seq, (*log)[i - 1].seq);
        }
        EXPECT_GE(entry.writtenAt.micros(), before.micros() - 5000000) << i; // allowing for clock differences
        payloads << QStringLiteral("%1 %2/%3").arg(entry.seq).arg(entry.collection, entry.id);
    }
    auto resumed = server->database().changesAfter((*log)[2].seq, 100);
    ASSERT_TRUE(resumed);
    ASSERT_EQ(resumed->size(), 2u);
    EXPECT_EQ((*resumed)[0].seq, (*log)[3].seq);

    QStringList notified;
    EXPECT_TRUE(waitUntil([&] {
        auto received = listener->takeNotifications();
        if (received)
            for (const PgNotification& n : *received)
                notified << n.payload;
        return notified.size() >= payloads.size();
    }));
    EXPECT_EQ(notified, payloads);
}

// The live query of one server process hears of a write of another within a second: the
// notification wakes it, no poll is involved.
TEST_F(PgDocumentStoreTest, LiveQueryOfOneServerSeesAnotherServersWriteWithinASecond)
{
    auto other = openStore(url);
    auto live = store.listen(Query{"cases", {Condition::contains("members", "u1")}, {}});
    Recorder seen(*live);
    ASSERT_TRUE(waitUntil([&] { return seen.results.size() == 1; }));
    EXPECT_TRUE(seen.results[0].empty());

    ASSERT_TRUE(await(other->set("cases", "c1", Document{{"members", Value::textList({"u1", "u2"})}})));
    ASSERT_TRUE(waitUntil([&] { return seen.results.size() == 2; }, std::chrono::seconds(1)));
    EXPECT_EQ(ids(seen.results[1]), QStringList({"c1"}));

    ASSERT_TRUE(await(other->remove("cases", "c1")));
    ASSERT_TRUE(waitUntil([&] { return seen.results.size() == 3; }, std::chrono::seconds(1)));
    EXPECT_TRUE(seen.results[2].empty());
    EXPECT_TRUE(seen.failures.empty());
}

// When the listening connection is cut (a restart of the database, a network fault), the
// live query reports it once, connects again, and catches up with what it missed meanwhile.
TEST_F(PgDocumentStoreTest, LiveQueryReconnectsAndCatchesUpAfterLosingItsConnection)
{
    auto live = store.listen(Query{"cases", {}, {}});
    Recorder seen(*live);
    ASSERT_TRUE(waitUntil([&] { return seen.results.size() == 1; }));

    auto admin = openConnection(url);
    // The store's other connections run no LISTEN; only the listening one matches.
    auto cut = admin->exec("SELECT count(*) FROM (SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                           "WHERE datname = current_database() AND query = 'LISTEN brixel_changes') AS t");
    ASSERT_TRUE(cut) << cut.error().text().toStdString();
    ASSERT_EQ(cut->integer(0, 0), 1);
    ASSERT_TRUE(waitUntil([&] { return seen.failures.size() == 1; }));
    EXPECT_EQ(seen.failures[0].code, QStringLiteral("unavailable"));

    // Written while the query may not be listening: its next run after connecting finds it.
    ASSERT_TRUE(await(store.set("cases", "c1", Document{{"n", Value(1)}})));
    ASSERT_TRUE(waitUntil([&] { return seen.results.size() == 2; }));
    EXPECT_EQ(ids(seen.results[1]), QStringList({"c1"}));
    ASSERT_TRUE(await(store.set("cases", "c2", Document{{"n", Value(1)}})));
    ASSERT_TRUE(waitUntil([&] { return seen.results.size() == 3; }));
    EXPECT_EQ(ids(seen.results[2]), QStringList({"c1", "c2"}));
    EXPECT_EQ(seen.failures.size(), 1u);
}

namespace {

/// Appends `count` elements to a list by read, conditional write and a fresh read whenever
/// another writer came first.
QCoro::Task<Status> appendAll(DocumentStore& store, QString tag, int count)
{
    // Named locals: GCC 12 mishandles string literals inside co_await expressions.
    const QString collection = QStringLiteral("cases"), id = QStringLiteral("c1"), field = QStringLiteral("participants");
    for (int i = 0; i < count; ++i) {
        for (;;) {
            auto read = co_await store.get(collection, id);
            if (!read)
                co_return read.error();
            Document expected = *read->data;
            ValueList list = expected.at(field).list();
            list.push_back(Value(QStringLiteral("%1_%2").arg(tag).arg(i)));
            Document fields{{field, Value(list)}};
            auto written = co_await store.updateIf(collection, id, expected, fields);
            if (!written)
                co_return written.error();
            if (*written)
                break;
        }
    }
    co_return Status();
}

} // namespace

// Two server processes append to one list at once: the row lock of the conditional write
// keeps each check and write together, so every element of both ends up in the list once.
TEST_F(PgDocumentStoreTest, ConditionalWritesOfTwoServersLoseNothing)
{
    ASSERT_TRUE(await(store.set("cases", "c1", Document{{"participants", Value::textList({"owner"})}})));
    auto other = openStore(url);
    auto first = appendAll(store, "p1", 60);
    auto second = appendAll(*other, "p2", 60);
    Status firstDone = await(std::move(first));
    Status secondDone = await(std::move(second));
    ASSERT_TRUE(firstDone) << firstDone.error().text().toStdString();
    ASSERT_TRUE(secondDone) << secondDone.error().text().toStdString();

    auto stored = await(store.get("cases", "c1"));
    ASSERT_TRUE(stored && stored->exists());
    QStringList participants;
    for (const Value& element : stored->data->at("participants").list())
        participants << element.text();
    QStringList expected{"owner"};
    for (const char* tag : {"p1", "p2"})
        for (int i = 0; i < 60; ++i)
            expected << QStringLiteral("%1_%2").arg(tag).arg(i);
    participants.sort();
    expected.sort();
    EXPECT_EQ(participants, expected);
}

// A server that loses its database reports "unavailable" for every operation, without the
// values involved, and carries on by itself once the database is back.
TEST(PgDocumentStoreOutage, OperationsAreUnavailableWhileTheDatabaseIsDownAndRecoverAfter)
{
    PgCluster cluster;
    const QString url = migratedDatabase(cluster);
    auto store = openStore(url);
    ASSERT_TRUE(await(store->set("cases", "c1", Document{{"n", Value(1)}})));

    cluster.stop();
    Status written = await(store->set("cases", "c2", Document{{"secret", Value("confidential-7d2e")}}));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code, QStringLiteral("unavailable"));
    EXPECT_FALSE(written.error().text().contains("confidential-7d2e"));
    auto read = await(store->get("cases", "c1"));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code, QStringLiteral("unavailable"));
    auto queried = await(store->query(Query{"cases", {}, {}}));
    ASSERT_FALSE(queried);
    EXPECT_EQ(queried.error().code, QStringLiteral("unavailable"));
    auto reopened = PgDocumentStore::open(url);
    ASSERT_FALSE(reopened);
    EXPECT_EQ(reopened.error().code, QStringLiteral("unavailable"));

    cluster.start();
    ASSERT_TRUE(await(store->set("cases", "c2", Document{{"n", Value(2)}})));
    auto all = await(store->query(Query{"cases", {}, {}}));
    ASSERT_TRUE(all) << all.error().text().toStdString();
    EXPECT_EQ(all->size(), 2u);
}

TEST(PgDocumentStoreOpen, DatabaseWithoutTheSchemaIsRefused)
{
    auto opened = PgDocumentStore::open(sharedPgCluster().createDatabase());
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().code, QStringLiteral("failed-precondition"));
}
