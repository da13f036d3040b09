/*
 * Checks the local document store from three sides: single calls, several processes writing at
 * once, and a database that is locked, damaged or cannot be created. The fixture gives each of its
 * tests a new cloud, and await() waits for each store call before the next begins. Concurrent
 * tests start a helper program on the same folder, wait for it to exit and then compare the stored
 * result with what both processes should have added. The fault tests open their clouds themselves,
 * because they need special options or a folder in a bad state.
 */
#include "store/cloud/local/LocalDocumentStore.h"
#include "tests/support/Printers.h"
#include "tests/support/TempCloud.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <sqlite3.h>

using namespace bx;
using namespace bx::test;

namespace {

// One document with the values that are easy to lose in storage: text outside ASCII, an empty text
// next to a null, a nested empty list and a list of mixed types.
Document sample()
{
    // "big" is 2 to the power of 53 plus 1, which a double would round to 9007199254740992.
    // "wholeReal" must not come back as the integer 3, and "when" has 456 microseconds that a
    // millisecond timestamp would drop.
    return Document{
        {"text", Value("Grüße 漢字")},
        {"empty", Value("")},
        {"big", Value(qint64(9007199254740993))},
        {"negative", Value(-42)},
        {"real", Value(2.5)},
        {"wholeReal", Value(3.0)},
        {"flag", Value(false)},
        {"nothing", Value()},
        {"when", Value(Timestamp::fromMicros(1709647629120456))},
        {"list", Value(ValueList{Value("a"), Value(1), Value(true)})},
        {"map", Value(ValueMap{{"inner", Value(ValueList{})}})},
    };
}

class DocumentStoreTest : public ::testing::Test
{
protected:
    TempCloud temp;
    // Members are initialised in the order they are declared, so "temp" has to stay above this
    // reference, which points into its cloud.
    DocumentStore& store = temp.cloud().store();

    // Keeps the order of the result, so comparisons with a list of ids check the ordering as well
    // as the content.
    QStringList ids(const QueryResult& result)
    {
        QStringList list;
        for (const auto& snapshot : result)
            list << snapshot.id;
        return list;
    }
};

} // namespace

TEST_F(DocumentStoreTest, KeepsEveryValueTypeExactly)
{
    ASSERT_TRUE(await(store.set("things", "one", sample())));
    auto read = await(store.get("things", "one"));
    ASSERT_TRUE(read);
    ASSERT_TRUE(read->exists());
    EXPECT_EQ(*read->data, sample());
    // The types are checked on their own, so a 3.0 that came back as an integer fails however
    // Value compares numbers.
    EXPECT_EQ(read->data->at("wholeReal").type(), Value::Type::Real);
    EXPECT_EQ(read->data->at("big").type(), Value::Type::Integer);

    // A missing document is a snapshot without data, not an error.
    auto missing = await(store.get("things", "nope"));
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->exists());
    // Even without data the snapshot carries the id that was asked for.
    EXPECT_EQ(missing->id, QStringLiteral("nope"));
}

TEST_F(DocumentStoreTest, GeneratedIdsAreTwentyRandomCharactersAndWriteNothing)
{
    // A set drops duplicates, so a size of 500 at the end means that no id was handed out twice.
    QSet<QString> seen;
    for (int i = 0; i < 500; ++i) {
        auto id = await(store.newDocumentId("cases"));
        ASSERT_TRUE(id);
        EXPECT_EQ(id->size(), 20);
        // isLetterOrNumber() also accepts letters such as "ü"; the limit of 128 narrows the check
        // to ASCII.
        EXPECT_TRUE(std::all_of(id->begin(), id->end(), [](QChar c) { return c.isLetterOrNumber() && c.unicode() < 128; }));
        seen.insert(*id);
    }
    EXPECT_EQ(seen.size(), 500);
    // A query without conditions or limit returns the whole collection. It is empty because asking
    // for an id neither creates nor reserves a document.
    auto all = await(store.query(Query{"cases", {}, {}}));
    ASSERT_TRUE(all);
    EXPECT_TRUE(all->empty());
}

TEST_F(DocumentStoreTest, UpdateChangesOnlyGivenKeysAndFailsForMissingDocument)
{
    ASSERT_TRUE(await(store.set("things", "one", sample())));
    ASSERT_TRUE(await(store.update("things", "one", Document{{"flag", Value(true)}, {"added", Value(7)}})));
    auto read = await(store.get("things", "one"));
    // The update is a merge: "flag" is replaced, "added" is new and the other fields of the sample
    // stay as they were.
    Document expected = sample();
    expected["flag"] = Value(true);
    expected["added"] = Value(7);
    EXPECT_EQ(*read->data, expected);

    // Unlike set(), update() does not create the document. The read below makes sure the failed
    // call left nothing behind.
    Status missing = await(store.update("things", "ghost", Document{{"flag", Value(true)}}));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, QStringLiteral("not-found"));
    EXPECT_FALSE(await(store.get("things", "ghost"))->exists());

    ASSERT_TRUE(await(store.remove("things", "one")));
    EXPECT_FALSE(await(store.get("things", "one"))->exists());
}

// The conditional write: applied over the document as read, refused (writing nothing) once
// another write came in between, an error for a document that does not exist.
TEST_F(DocumentStoreTest, UpdateIfWritesOnlyOverTheDocumentAsRead)
{
    ASSERT_TRUE(await(store.set("things", "one", sample())));
    const auto read = await(store.get("things", "one"));
    ASSERT_TRUE(read && read->exists());

    // The third argument is the document as the caller read it, the fourth holds the fields to
    // change. The result has three outcomes: an error, true for written, and false when the stored
    // document no longer matches.
    auto applied = await(store.updateIf("things", "one", *read->data, Document{{"flag", Value(true)}}));
    ASSERT_TRUE(applied) << applied.error().text().toStdString();
    EXPECT_TRUE(*applied);
    Document expected = sample();
    expected["flag"] = Value(true);
    EXPECT_EQ(*await(store.get("things", "one"))->data, expected);

    // The first read is stale now.
    auto stale = await(store.updateIf("things", "one", *read->data, Document{{"text", Value("lost")}}));
    // Losing the race is a normal outcome and not an error, so the call succeeds and holds false.
    // The caller can then read again and retry.
    ASSERT_TRUE(stale) << stale.error().text().toStdString();
    EXPECT_FALSE(*stale);
    EXPECT_EQ(*await(store.get("things", "one"))->data, expected);

    // An empty expected document must not count as a match for one that does not exist; that case
    // stays an error.
    auto missing = await(store.updateIf("things", "ghost", Document{}, Document{{"flag", Value(true)}}));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, QStringLiteral("not-found"));
    EXPECT_FALSE(await(store.get("things", "ghost"))->exists());
}

// Two processes append to one list at once, each by read, conditional write and a fresh start
// when the other came first: every element of both is in the list once, none is lost.
TEST_F(DocumentStoreTest, ConditionalWritesOfTwoProcessesLoseNothing)
{
    // The list has to exist before the helpers start, since a conditional write to a missing
    // document fails. "owner" also shows that the first element survives the appends.
    ASSERT_TRUE(await(store.set("cases", "c1", Document{{"participants", Value(ValueList{Value("owner")})}})));
    QProcess first, second;
    first.start(helperProgram("brixel_store_writer"), {temp.folder(), "join", "cases", "c1", "participants", "p1", "300"});
    second.start(helperProgram("brixel_store_writer"), {temp.folder(), "join", "cases", "c1", "participants", "p2", "300"});
    // Both helpers are already running at this point, so waiting for them one after the other does
    // not serialise their work. The limit of ten minutes allows for many retries.
    ASSERT_TRUE(first.waitForFinished(600000));
    ASSERT_TRUE(second.waitForFinished(600000));
    EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();

    auto stored = await(store.get("cases", "c1"));
    ASSERT_TRUE(stored && stored->exists());
    QStringList participants;
    for (const Value& element : stored->data->at("participants").list())
        participants << element.text();
    // The full list has 601 elements: "owner", then p1_0 to p1_299 and p2_0 to p2_299.
    QStringList expected{"owner"};
    for (const char* tag : {"p1", "p2"})
        for (int i = 0; i < 300; ++i)
            expected << QStringLiteral("%1_%2").arg(tag).arg(i);
    // The two processes interleave differently in each run, so both lists are sorted before
    // comparing. Sorting keeps duplicates, so an element appended twice fails the test just as a
    // lost one does.
    QStringList sorted = participants;
    sorted.sort();
    expected.sort();
    EXPECT_EQ(sorted, expected);
    // Each process's own elements keep the order it appended them in.
    EXPECT_LT(participants.indexOf("p1_0"), participants.indexOf("p1_299"));
    EXPECT_LT(participants.indexOf("p2_0"), participants.indexOf("p2_299"));
}

TEST_F(DocumentStoreTest, QueriesMatchEqualsAndContainsExactly)
{
    // The status is 1 as an integer in "a" and "c", as text in "b" and as a real in "d", which
    // tells type-exact matching from loose matching. "d" also has a null where the others have a
    // list.
    const std::vector<std::pair<QString, Document>> docs = {
        {"a", {{"caseId", Value("c1")}, {"status", Value(1)}, {"participants", Value::textList({"u1", "u2"})}}},
        {"b", {{"caseId", Value("c1")}, {"status", Value("1")}, {"participants", Value::textList({"u2"})}}},
        {"c", {{"caseId", Value("c2")}, {"status", Value(1)}, {"participants", Value::textList({"u1"})}}},
        {"d", {{"caseId", Value("c1")}, {"status", Value(1.0)}, {"participants", Value()}}},
    };
    for (const auto& [id, data] : docs)
        ASSERT_TRUE(await(store.set("versions", id, data)));
    // The same fields as "a" in another collection: "x" must not turn up in any query on
    // "versions".
    ASSERT_TRUE(await(store.set("other", "x", docs[0].second)));

    struct Case
    {
        const char* name;
        Query query;
        QStringList expected;
    };
    // Expected ids are in ascending order, which the limit depends on: "c1" matches a, b and d,
    // and a limit of 2 keeps a and b. Equality with the list holding just "u2" finds "b" but not
    // "a", whose list has "u1" too.
    const std::vector<Case> cases = {
        {"equals text", Query{"versions", {Condition::equals("caseId", "c1")}, {}}, {"a", "b", "d"}},
        {"equals is type-exact", Query{"versions", {Condition::equals("status", 1)}, {}}, {"a", "c"}},
        {"text is not an integer", Query{"versions", {Condition::equals("status", "1")}, {}}, {"b"}},
        {"contains", Query{"versions", {Condition::contains("participants", "u1")}, {}}, {"a", "c"}},
        {"two conditions", Query{"versions", {Condition::equals("caseId", "c1"), Condition::contains("participants", "u2")}, {}}, {"a", "b"}},
        {"equals on a whole list", Query{"versions", {Condition::equals("participants", Value::textList({"u2"}))}, {}}, {"b"}},
        {"limit", Query{"versions", {Condition::equals("caseId", "c1")}, 2}, {"a", "b"}},
        {"no match", Query{"versions", {Condition::equals("caseId", "c9")}, {}}, {}},
        {"whole collection", Query{"other", {}, {}}, {"x"}},
    };
    for (const auto& c : cases) {
        auto result = await(store.query(c.query));
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(ids(*result), c.expected) << c.name;
    }

    // After an update the index follows the new values.
    ASSERT_TRUE(await(store.update("versions", "a", Document{{"caseId", Value("c2")}})));
    // "a" had "c1" before, so it must now be found under "c2" beside "c".
    EXPECT_EQ(ids(*await(store.query(Query{"versions", {Condition::equals("caseId", "c2")}, {}}))), QStringList({"a", "c"}));
    // The update did not touch "participants", so its index entries must still be there after the
    // document was written again.
    EXPECT_EQ(ids(*await(store.query(Query{"versions", {Condition::contains("participants", "u1")}, {}}))), QStringList({"a", "c"}));
}

TEST_F(DocumentStoreTest, LiveQuerySeesOwnAndOtherProcessWrites)
{
    ASSERT_TRUE(await(store.set("cases", "one", Document{{"owner", Value("u1")}})));
    // The returned object has to be kept, as the results arrive through its signal.
    auto live = store.listen(Query{"cases", {Condition::equals("owner", "u1")}, {}});
    std::vector<QueryResult> results;
    // Connecting after listen() misses nothing, because the first result is delivered later, while
    // waitUntil() is running.
    QObject::connect(live.get(), &LiveQuery::changed, [&](const QueryResult& r) { results.push_back(r); });
    ASSERT_TRUE(results.empty()) << "the first result must not arrive inside listen()";
    ASSERT_TRUE(waitUntil([&] { return results.size() == 1; }));
    EXPECT_EQ(ids(results[0]), QStringList({"one"}));

    // A write that does not change the result leaves the listener alone.
    ASSERT_TRUE(await(store.set("cases", "two", Document{{"owner", Value("u2")}})));
    // The owner matches but the collection does not, so this write must not change the result
    // either.
    ASSERT_TRUE(await(store.set("versions", "v", Document{{"owner", Value("u1")}})));
    // The condition is never true, so this waits the full 150 milliseconds and gives an unwanted
    // notification time to arrive. The return value means nothing here.
    waitUntil([] { return false; }, std::chrono::milliseconds(150));
    EXPECT_EQ(results.size(), 1u);

    ASSERT_TRUE(await(store.update("cases", "two", Document{{"owner", Value("u1")}})));
    ASSERT_TRUE(waitUntil([&] { return results.size() == 2; }));
    // "two" did not match before the update and does now, so a change of a field is enough to
    // bring a document into a live result.
    EXPECT_EQ(ids(results[1]), QStringList({"one", "two"}));

    // Another process writes into the same folder.
    QProcess writer;
    writer.start(helperProgram("brixel_store_writer"), {temp.folder(), "set", "cases", "three", "owner", "u1"});
    ASSERT_TRUE(writer.waitForFinished(30000));
    ASSERT_EQ(writer.exitCode(), 0) << writer.readAllStandardError().toStdString();
    ASSERT_TRUE(waitUntil([&] { return results.size() == 3; }));
    // The order is by id and not by time of writing: "three" comes before "two" although it was
    // added last.
    EXPECT_EQ(ids(results[2]), QStringList({"one", "three", "two"}));
}

// Two processes with four threads each write the same document and collection at once;
// every update must be in the end result, and none may report a busy database.
TEST_F(DocumentStoreTest, ConcurrentWritersOfTwoProcessesLoseNothing)
{
    // The shared document is created up front because update() fails for a missing one.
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
    // Two processes with 4 threads of 250 updates make 2000, each under a key of its own. An
    // update that overwrote another's work would leave fewer keys.
    EXPECT_EQ(hot->data->size(), 2000u);
    auto all = await(store.query(Query{"shared", {}, {}}));
    ASSERT_TRUE(all);
    // The 2000 documents the helpers wrote plus "hot" itself.
    EXPECT_EQ(all->size(), 2001u);
}

TEST(DocumentStoreFaults, LockedDatabaseFailsTheWriteInsteadOfReportingIt)
{
    LocalCloudOptions options;
    // A short limit makes the blocked write give up after about 300 milliseconds, so the test does
    // not have to sit through the default wait.
    options.busyLimit = std::chrono::milliseconds(300);
    TempCloud temp(options);
    sqlite3* blocker = nullptr;
    // A separate connection plays the part of another program that holds the database.
    ASSERT_EQ(sqlite3_open((temp.folder() + "/store.sqlite").toUtf8().constData(), &blocker), SQLITE_OK);
    // The open transaction keeps the write lock until the rollback below, longer than the store is
    // willing to wait.
    ASSERT_EQ(sqlite3_exec(blocker, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

    Status written = await(temp.cloud().store().set("cases", "one", Document{{"a", Value(1)}}));
    EXPECT_FALSE(written);
    EXPECT_EQ(written.error().code, QStringLiteral("busy"));

    // The lock has to be released before the last two checks, or the new write would end as busy
    // too.
    sqlite3_exec(blocker, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(blocker);
    // A write reported as failed must stay undone; it may not be applied later, once the lock is
    // free.
    EXPECT_FALSE(await(temp.cloud().store().get("cases", "one"))->exists());
    // The same store object works again after the lock has gone, so a busy error does not leave it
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
        // Writing a document first makes sure a real database exists before it is damaged. The
        // cloud is closed at the end of this scope, so no open connection can interfere with the
        // overwriting.
        ASSERT_TRUE(await((*cloud)->store().set("cases", "one", Document{{"a", Value(1)}})));
    }
    const QString file = dir.path() + "/store.sqlite";
    QFile damaged(file);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // SQLite recognises its files by a fixed header at the start, which 8192 bytes of "x" do not
    // have.
    damaged.write(QByteArray(8192, 'x'));
    damaged.close();

    // Creation is switched off, so opening has to judge the file that is there.
    options.create = false;
    auto reopened = LocalCloud::open(options);
    ASSERT_FALSE(reopened);
    EXPECT_EQ(reopened.error().code, QStringLiteral("corrupt"));
    // The text comes from SQLite's own message for a file without its header, so the cause reaches
    // the user along with the code.
    EXPECT_TRUE(reopened.error().message.contains("not a database")) << reopened.error().text().toStdString();
}

TEST(DocumentStoreFaults, FolderThatCannotHoldACloudIsAnError)
{
    QTemporaryDir dir;
    QFile plain(dir.path() + "/file");
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    // In the first case the folder itself is a regular file, in the second its parent is. Neither
    // can become a directory, even though creation is left at its default.
    for (const QString& folder : {dir.path() + "/file", dir.path() + "/file/below"}) {
        LocalCloudOptions options;
        options.folder = folder;
        auto opened = LocalCloud::open(options);
        ASSERT_FALSE(opened) << folder.toStdString();
        EXPECT_FALSE(opened.error().message.isEmpty());
    }
    LocalCloudOptions noCreate;
    noCreate.folder = dir.path() + "/absent";
    // The parent folder is usable here, so opening fails just because it may not create what is
    // absent.
    noCreate.create = false;
    EXPECT_FALSE(LocalCloud::open(noCreate));
}
