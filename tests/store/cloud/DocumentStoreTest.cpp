/*
 * Checks the local document store at three levels: the shared contract run against it, writers in
 * separate processes, and a database that is locked, damaged or out of place. The other processes
 * are runs of brixel_store_writer on the same folder, so SQLite's file locks are really at work
 * between them. Some tests open store.sqlite directly with the SQLite library to produce a state
 * that the store's own calls would not. The concurrent tests wait for both processes to end before
 * reading, and then compare the complete result, so one lost update is enough to fail them.
 */
#include "store/cloud/local/LocalDocumentStore.h"
#include "tests/support/DocumentStoreContract.h"
#include "tests/support/Printers.h"
#include "tests/support/TempCloud.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <sqlite3.h>

using namespace bx;
using namespace bx::test;

namespace {

class DocumentStoreTest : public ::testing::Test
{
protected:
    TempCloud temp;
    // Declared after temp because members are initialised in the order of declaration, and this
    // reference is taken from temp's cloud.
    DocumentStore& store = temp.cloud().store();
};

/// A local cloud in a temporary folder; another process is brixel_store_writer on its folder.
class LocalStoreUnderTest : public StoreUnderTest
{
public:
    DocumentStore& store() override { return temp.cloud().store(); }
    ::testing::AssertionResult setElsewhere(const QString& collection, const QString& id, const QString& field,
                                            const QString& value) override
    {
        QProcess writer;
        writer.start(helperProgram("brixel_store_writer"), {temp.folder(), "set", collection, id, field, value});
        // A helper that does not start, or needs more than 30 seconds, makes waitForFinished
        // return false; one that ran and failed shows in its exit code. Both give a failure
        // carrying the helper's error output.
        if (!writer.waitForFinished(30000) || writer.exitCode() != 0)
            return ::testing::AssertionFailure() << "brixel_store_writer: " << writer.readAllStandardError().toStdString();
        return ::testing::AssertionSuccess();
    }

private:
    TempCloud temp;
};

} // namespace

// The contract receives a factory, not a store, so a new cloud in a folder of its own can be made
// whenever one is asked for.
INSTANTIATE_TEST_SUITE_P(Local, DocumentStoreContract,
                         ::testing::Values(StoreBackEnd{"Local", [] { return std::make_unique<LocalStoreUnderTest>(); }}),
                         backEndName);

// Two processes append to one list at once, each by read, conditional write and a fresh start
// when the other came first: every element of both is in the list once, none is lost.
TEST_F(DocumentStoreTest, ConditionalWritesOfTwoProcessesLoseNothing)
{
    ASSERT_TRUE(await(store.set("cases", "c1", Document{{"participants", Value(ValueList{Value("owner")})}})));
    QProcess first, second;
    first.start(helperProgram("brixel_store_writer"), {temp.folder(), "join", "cases", "c1", "participants", "p1", "300"});
    second.start(helperProgram("brixel_store_writer"), {temp.folder(), "join", "cases", "c1", "participants", "p2", "300"});
    ASSERT_TRUE(first.waitForFinished(600000));
    ASSERT_TRUE(second.waitForFinished(600000));
    EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();

    auto stored = await(store.get("cases", "c1"));
    ASSERT_TRUE(stored && stored->exists());
    QStringList participants;
    for (const Value& element : stored->data->at("participants").list())
        participants << element.text();
    QStringList expected{"owner"};
    for (const char* tag : {"p1", "p2"})
        for (int i = 0; i < 300; ++i)
            expected << QStringLiteral("%1_%2").arg(tag).arg(i);
    // Sorted as a copy, since the two processes interleave unpredictably while the checks at the
    // end need the stored order. Both lists have 601 elements: the owner and 300 from each
    // process. A lost or doubled element makes them differ.
    QStringList sorted = participants;
    sorted.sort();
    expected.sort();
    EXPECT_EQ(sorted, expected);
    // Each process's own elements keep the order it appended them in.
    EXPECT_LT(participants.indexOf("p1_0"), participants.indexOf("p1_299"));
    EXPECT_LT(participants.indexOf("p2_0"), participants.indexOf("p2_299"));
}

// Two processes with four threads each write the same document and collection at once;
// every update must be in the end result, and none may report a busy database.
TEST_F(DocumentStoreTest, ConcurrentWritersOfTwoProcessesLoseNothing)
{
    ASSERT_TRUE(await(store.set("shared", "hot", Document{})));
    QProcess first, second;
    first.start(helperProgram("brixel_store_writer"), {temp.folder(), "hammer", "p1", "4", "250"});
    second.start(helperProgram("brixel_store_writer"), {temp.folder(), "hammer", "p2", "4", "250"});
    ASSERT_TRUE(first.waitForFinished(600000));
    ASSERT_TRUE(second.waitForFinished(600000));
    EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();

    auto hot = await(store.get("shared", "hot"));
    ASSERT_TRUE(hot && hot->exists());
    // Two processes with four threads and 250 updates each make 2000 fields in the one document.
    // The collection gets 2000 documents of its own, and with the hot one that is 2001.
    EXPECT_EQ(hot->data->size(), 2000u);
    auto all = await(store.query(Query{"shared", {}, {}}));
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 2001u);
}

// The change log holds the latest few thousand changes of a collection: a range that reaches
// back past them, or to before the log was kept at all (a folder made before it existed), is
// answered with nothing rather than with part of its changes.
TEST_F(DocumentStoreTest, ChangeLogAnswersOnlyForRangesItHoldsWhole)
{
    LocalDocumentDatabase& database = temp.cloud().localStore().database();
    auto counter = [&] { return database.changeCounters()->at("things"); };
    // Asks for the changes after since, up to and including upTo. A read that fails is reported
    // here and then also yields nothing, so the caller's comparison stays safe to evaluate.
    auto changed = [&](qint64 since, qint64 upTo) {
        auto read = database.changedSince("things", since, upTo);
        EXPECT_TRUE(read) << read.error().text().toStdString();
        return read ? *read : std::nullopt;
    };

    ASSERT_TRUE(database.set("things", "first", Document{}));
    const qint64 first = counter();
    std::vector<std::pair<QString, Document>> many;
    for (int i = 0; i < 5000; ++i)
        many.emplace_back(QStringLiteral("d%1").arg(i % 7), Document{{"n", Value(i)}});
    ASSERT_TRUE(database.setMany("things", many));
    const qint64 end = counter();
    // This range begins with the write of "first", 5001 changes back, which the log has already
    // dropped.
    EXPECT_EQ(changed(first - 1, end), std::nullopt) << "pruned";
    // 4000 writes went to only seven ids, and each id is listed once.
    EXPECT_EQ(changed(end - 4000, end)->size(), 7);
    // The last index is 4999, and 4999 % 7 is 1.
    EXPECT_EQ(changed(end - 1, end), QStringList{"d1"}) << "the last of 5000 writes";

    // A folder whose counters predate the log.
    sqlite3* old = nullptr;
    ASSERT_EQ(sqlite3_open((temp.folder() + "/store.sqlite").toUtf8().constData(), &old), SQLITE_OK);
    // Drops the log but leaves the counters, so the folder reopened below continues counting from
    // end with an empty log.
    ASSERT_EQ(sqlite3_exec(old, "DROP TABLE change_log", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(old);
    std::unique_ptr<LocalCloud> reopened = temp.openAgain();
    LocalDocumentDatabase& again = reopened->localStore().database();
    ASSERT_TRUE(again.set("things", "later", Document{}));
    ASSERT_TRUE(again.remove("things", "first"));
    // The new log begins with end + 1, the write of "later". A range starting at end - 1 also
    // needs change end, which it does not hold.
    EXPECT_EQ(*again.changedSince("things", end - 1, end + 1), std::nullopt);
    // From end on the log is complete. A removal counts as a change like a write, and the ids come
    // in the order of the changes.
    EXPECT_EQ(*again.changedSince("things", end, end + 2), QStringList({"later", "first"}));
}

TEST(DocumentStoreFaults, LockedDatabaseFailsTheWriteInsteadOfReportingIt)
{
    LocalCloudOptions options;
    // Keeps the test short: the write gives up after 300 milliseconds of waiting for the lock.
    options.busyLimit = std::chrono::milliseconds(300);
    TempCloud temp(options);
    sqlite3* blocker = nullptr;
    ASSERT_EQ(sqlite3_open((temp.folder() + "/store.sqlite").toUtf8().constData(), &blocker), SQLITE_OK);
    // The second connection holds the write lock until its ROLLBACK below.
    ASSERT_EQ(sqlite3_exec(blocker, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

    Status written = await(temp.cloud().store().set("cases", "one", Document{{"a", Value(1)}}));
    EXPECT_FALSE(written);
    EXPECT_EQ(written.error().code, QStringLiteral("busy"));

    sqlite3_exec(blocker, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(blocker);
    EXPECT_FALSE(await(temp.cloud().store().get("cases", "one"))->exists());
    // The same write succeeds once the lock is free, so the busy error did not leave the store
    // unusable.
    EXPECT_TRUE(await(temp.cloud().store().set("cases", "one", Document{{"a", Value(1)}})));
}

TEST(DocumentStoreFaults, DamagedDatabaseIsAClearErrorNotACrash)
{
    QTemporaryDir dir;
    LocalCloudOptions options;
    options.folder = dir.path();
    options.fastPasswordHash = true;
    {
        auto cloud = LocalCloud::open(options);
        ASSERT_TRUE(cloud);
        ASSERT_TRUE(await((*cloud)->store().set("cases", "one", Document{{"a", Value(1)}})));
    }
    const QString file = dir.path() + "/store.sqlite";
    QFile damaged(file);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // A SQLite file begins with a fixed header; 8192 times "x" is not one, so SQLite reports that
    // the file is not a database.
    damaged.write(QByteArray(8192, 'x'));
    damaged.close();

    options.create = false;
    auto reopened = LocalCloud::open(options);
    ASSERT_FALSE(reopened);
    EXPECT_EQ(reopened.error().code, QStringLiteral("corrupt"));
    EXPECT_TRUE(reopened.error().message.contains("not a database")) << reopened.error().text().toStdString();
}

TEST(DocumentStoreFaults, FolderThatCannotHoldACloudIsAnError)
{
    QTemporaryDir dir;
    QFile plain(dir.path() + "/file");
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    // The first path is a regular file and the second lies below one, so no folder can be made at
    // either.
    for (const QString& folder : {dir.path() + "/file", dir.path() + "/file/below"}) {
        LocalCloudOptions options;
        options.folder = folder;
        auto opened = LocalCloud::open(options);
        ASSERT_FALSE(opened) << folder.toStdString();
        EXPECT_FALSE(opened.error().message.isEmpty());
    }
    LocalCloudOptions noCreate;
    noCreate.folder = dir.path() + "/absent";
    noCreate.create = false;
    EXPECT_FALSE(LocalCloud::open(noCreate));
}
