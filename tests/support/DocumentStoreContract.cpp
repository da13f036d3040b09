/*
 * Checks one store behaviour per test through the DocumentStore interface, so that the same
 * expectations hold for whichever back end the parameter names. gtest builds the fixture anew for
 * each test, so `backEnd` and the `store` reference taken from it start fresh and no test relies
 * on another's documents. The usual path is to write, await the result, read back and compare
 * whole documents or id lists. Two tests first ask whether the store keeps counters or a log and
 * skip themselves if it does not. `setElsewhere` stands in for a second process.
 */
#include "tests/support/DocumentStoreContract.h"

#include "tests/support/Printers.h"
#include "tests/support/TempCloud.h"

#include <QSet>

#include <algorithm>

using namespace bx;
using namespace bx::test;

namespace {

// Built anew on each call, so a test can change its copy into the expected document without
// touching what it wrote.
Document sample()
{
    // Values that a lossy encoding would alter: `big` is 2^53 + 1, which a double rounds to
    // 9007199254740992; `wholeReal` could return as the integer 3; `when` has 456 microseconds
    // past the millisecond; `nothing` is a key present with a null value, not an absent key; and
    // `map` holds an empty list.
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

} // namespace

namespace bx::test {

// gtest appends this to the test's title, so each back end needs a distinct, non-empty name of
// ASCII letters, digits or underscores.
std::string backEndName(const ::testing::TestParamInfo<StoreBackEnd>& info)
{
    return info.param.name;
}

// Keeps the result's order, so a comparison with a literal list checks the order of the documents
// as well as which ones came back.
QStringList DocumentStoreContract::ids(const QueryResult& result)
{
    QStringList list;
    for (const auto& snapshot : result)
        list << snapshot.id;
    return list;
}

} // namespace bx::test

TEST_P(DocumentStoreContract, KeepsEveryValueTypeExactly)
{
    ASSERT_TRUE(await(store.set("things", "one", sample())));
    auto read = await(store.get("things", "one"));
    ASSERT_TRUE(read);
    ASSERT_TRUE(read->exists());
    EXPECT_EQ(*read->data, sample());
    // The types are checked apart from the equality above, so a whole real turned into an integer
    // shows up however Value compares numbers.
    EXPECT_EQ(read->data->at("wholeReal").type(), Value::Type::Real);
    EXPECT_EQ(read->data->at("big").type(), Value::Type::Integer);

    // A missing document is a snapshot without data, not an error.
    auto missing = await(store.get("things", "nope"));
    // Two layers: the Result says whether the read worked, `exists()` whether there was a
    // document. The snapshot still carries the id asked for.
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->exists());
    EXPECT_EQ(missing->id, QStringLiteral("nope"));
}

TEST_P(DocumentStoreContract, GeneratedIdsAreTwentyRandomCharactersAndWriteNothing)
{
    QSet<QString> seen;
    for (int i = 0; i < 500; ++i) {
        auto id = await(store.newDocumentId("cases"));
        ASSERT_TRUE(id);
        EXPECT_EQ(id->size(), 20);
        // `isLetterOrNumber` alone also accepts letters such as "é"; the bound of 128 narrows it
        // to ASCII.
        EXPECT_TRUE(std::all_of(id->begin(), id->end(), [](QChar c) { return c.isLetterOrNumber() && c.unicode() < 128; }));
        seen.insert(*id);
    }
    // The set drops duplicates, so a single repeated id would leave 499.
    EXPECT_EQ(seen.size(), 500);
    // No conditions and no limit select the whole collection, which shows that handing out an id
    // creates no document.
    auto all = await(store.query(Query{"cases", {}, {}}));
    ASSERT_TRUE(all);
    EXPECT_TRUE(all->empty());
}

TEST_P(DocumentStoreContract, UpdateChangesOnlyGivenKeysAndFailsForMissingDocument)
{
    ASSERT_TRUE(await(store.set("things", "one", sample())));
    // One key exists already and the other is new, so this covers both overwriting and adding; the
    // remaining keys of the sample must survive.
    ASSERT_TRUE(await(store.update("things", "one", Document{{"flag", Value(true)}, {"added", Value(7)}})));
    auto read = await(store.get("things", "one"));
    Document expected = sample();
    expected["flag"] = Value(true);
    expected["added"] = Value(7);
    EXPECT_EQ(*read->data, expected);

    // An update must not create the document. The error code is part of the contract, and the read
    // that follows makes sure that the failure left nothing behind.
    Status missing = await(store.update("things", "ghost", Document{{"flag", Value(true)}}));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, QStringLiteral("not-found"));
    EXPECT_FALSE(await(store.get("things", "ghost"))->exists());

    ASSERT_TRUE(await(store.remove("things", "one")));
    EXPECT_FALSE(await(store.get("things", "one"))->exists());
}

// The conditional write: applied over the document as read, refused (writing nothing) once
// another write came in between, an error for a document that does not exist.
TEST_P(DocumentStoreContract, UpdateIfWritesOnlyOverTheDocumentAsRead)
{
    ASSERT_TRUE(await(store.set("things", "one", sample())));
    // Kept for both conditional writes below: it matches the stored document the first time and is
    // out of date the second time.
    const auto read = await(store.get("things", "one"));
    ASSERT_TRUE(read && read->exists());

    // The outer Result tells whether the operation ran, the inner bool whether the write was
    // applied.
    auto applied = await(store.updateIf("things", "one", *read->data, Document{{"flag", Value(true)}}));
    ASSERT_TRUE(applied) << applied.error().text().toStdString();
    EXPECT_TRUE(*applied);
    Document expected = sample();
    expected["flag"] = Value(true);
    EXPECT_EQ(*await(store.get("things", "one"))->data, expected);

    // The first read is stale now.
    auto stale = await(store.updateIf("things", "one", *read->data, Document{{"text", Value("lost")}}));
    // Losing the race is a successful answer holding false, not an error, so callers must look at
    // both layers.
    ASSERT_TRUE(stale) << stale.error().text().toStdString();
    EXPECT_FALSE(*stale);
    EXPECT_EQ(*await(store.get("things", "one"))->data, expected);

    // An empty expected document does not stand for "not there yet": the answer is still
    // `not-found`, and no document is created.
    auto missing = await(store.updateIf("things", "ghost", Document{}, Document{{"flag", Value(true)}}));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, QStringLiteral("not-found"));
    EXPECT_FALSE(await(store.get("things", "ghost"))->exists());
}

// A store that keeps change counters moves a collection's counter with every write and
// removal, its own and another process's, and leaves the other collections' counters alone.
TEST_P(DocumentStoreContract, ChangeCountersMoveWithEveryWriteOfTheirCollection)
{
    // The counters come back in the order of this list: index 0 is `things`, which the writes
    // below touch, and index 1 is `others`, which must stand still.
    const QStringList collections{"things", "others"};
    // Gives nullopt for a store without counters and also for a failed read, but the failed read
    // has already marked the test as failed.
    auto counters = [&] {
        auto read = await(store.changeCounters(collections));
        EXPECT_TRUE(read) << read.error().text().toStdString();
        return read ? *read : std::nullopt;
    };
    const auto start = counters();
    if (!start)
        GTEST_SKIP() << "this store keeps no change counters";
    ASSERT_EQ(start->size(), 2u);
    EXPECT_EQ(counters(), start) << "reading changes nothing";
    // Compares the counters around one write. It asks for a different value, not for a step of
    // exactly one, so a store may advance by more.
    auto moved = [&](const char* what, auto&& write) {
        const auto before = counters();
        write();
        const auto after = counters();
        ASSERT_TRUE(before && after);
        EXPECT_NE((*after)[0], (*before)[0]) << what;
        EXPECT_EQ((*after)[1], (*before)[1]) << what << ": another collection";
    };
    moved("set", [&] { ASSERT_TRUE(await(store.set("things", "one", sample()))); });
    moved("update", [&] { ASSERT_TRUE(await(store.update("things", "one", Document{{"flag", Value(true)}}))); });
    // The document is read again here because the update before it changed `flag`; an older copy
    // would be refused and the counter would have no reason to move.
    moved("updateIf", [&] {
        const auto read = await(store.get("things", "one"));
        ASSERT_TRUE(read && read->exists());
        ASSERT_TRUE(*await(store.updateIf("things", "one", *read->data, Document{{"flag", Value(false)}})));
    });
    moved("a write elsewhere", [&] { ASSERT_TRUE(backEnd->setElsewhere("things", "two", "text", "x")); });
    moved("remove", [&] { ASSERT_TRUE(await(store.remove("things", "one"))); });
}

// A store that keeps a change log names every document written or removed in a range of
// counter values, each once, whoever wrote it; it says nothing for counters it never had.
TEST_P(DocumentStoreContract, ChangedSinceNamesTheDocumentsOfARange)
{
    auto counterOf = [&](const char* collection) -> qint64 {
        auto read = await(store.changeCounters({collection}));
        EXPECT_TRUE(read && *read) << "a store with a change log keeps counters";
        return read && *read ? (**read)[0] : -1;
    };
    // Nullopt means that the store cannot tell, while an empty list means that nothing changed.
    // The tests below depend on that difference.
    auto changed = [&](const char* collection, qint64 since, qint64 upTo) -> std::optional<QStringList> {
        auto read = await(store.changedSince(collection, since, upTo));
        EXPECT_TRUE(read) << read.error().text().toStdString();
        if (!read || !*read)
            return std::nullopt;
        QStringList ids = **read;
        EXPECT_EQ(QSet<QString>(ids.begin(), ids.end()).size(), ids.size()) << "each id once";
        // Sorting makes the comparisons independent of the order in which the store names the ids;
        // duplicates were checked before.
        ids.sort();
        return ids;
    };
    // Even an empty list counts as an answer here, so a store with a log goes on although nothing
    // has been written yet.
    if (!changed("things", 0, 0))
        GTEST_SKIP() << "this store keeps no change log";
    const qint64 start = counterOf("things");
    // A range begins after `since` and runs up to and including `upTo`, so equal ends hold no
    // change.
    EXPECT_EQ(changed("things", start, start), QStringList());
    const qint64 othersStart = counterOf("others");

    ASSERT_TRUE(await(store.set("things", "one", sample())));
    ASSERT_TRUE(await(store.update("things", "one", Document{{"flag", Value(true)}})));
    const auto read = await(store.get("things", "one"));
    ASSERT_TRUE(read && read->exists());
    ASSERT_TRUE(*await(store.updateIf("things", "one", *read->data, Document{{"flag", Value(false)}})));
    // Splits the history: the three writes to `one` lie before this point, those to `three` and
    // `two` after it.
    const qint64 middle = counterOf("things");
    ASSERT_TRUE(await(store.set("things", "three", sample())));
    ASSERT_TRUE(await(store.set("others", "x", sample())));
    ASSERT_TRUE(backEnd->setElsewhere("things", "two", "text", "x"));
    ASSERT_TRUE(await(store.remove("things", "three")));
    // A conditional write that is refused writes nothing and names nothing.
    ASSERT_FALSE(*await(store.updateIf("things", "one", *read->data, Document{{"flag", Value(true)}})));
    // Taken after the refused write, so that a wrongly logged `one` would turn up in the range
    // from `middle` to `end`.
    const qint64 end = counterOf("things");

    // `one` was written three times and is named once; `three` is named although it no longer
    // exists, since a reader must learn of removals too.
    EXPECT_EQ(changed("things", start, end), QStringList({"one", "three", "two"}));
    EXPECT_EQ(changed("things", start, middle), QStringList({"one"}));
    EXPECT_EQ(changed("things", middle, end), QStringList({"three", "two"}));
    EXPECT_EQ(changed("others", othersStart, counterOf("others")), QStringList({"x"}));
    EXPECT_EQ(changed("things", end, end + 1), std::nullopt) << "a counter not reached yet";
    EXPECT_EQ(changed("things", end, start), std::nullopt) << "a counter never goes back";
    EXPECT_EQ(changed("things", -1, end), std::nullopt);
}

TEST_P(DocumentStoreContract, QueriesMatchEqualsAndContainsExactly)
{
    // `status` is the integer 1 in `a` and `c`, the text "1" in `b` and the real 1.0 in `d`, so a
    // query for the integer must find just `a` and `c`. The null `participants` of `d` must match
    // no `contains`.
    const std::vector<std::pair<QString, Document>> docs = {
        {"a", {{"caseId", Value("c1")}, {"status", Value(1)}, {"participants", Value::textList({"u1", "u2"})}}},
        {"b", {{"caseId", Value("c1")}, {"status", Value("1")}, {"participants", Value::textList({"u2"})}}},
        {"c", {{"caseId", Value("c2")}, {"status", Value(1)}, {"participants", Value::textList({"u1"})}}},
        {"d", {{"caseId", Value("c1")}, {"status", Value(1.0)}, {"participants", Value()}}},
    };
    for (const auto& [id, data] : docs)
        ASSERT_TRUE(await(store.set("versions", id, data)));
    // Same data as `a` in another collection: a query that ignored the collection would return `x`
    // as well.
    ASSERT_TRUE(await(store.set("other", "x", docs[0].second)));

    struct Case
    {
        const char* name;
        Query query;
        QStringList expected;
    };
    // The expected ids are in ascending order, and the limit applies after matching and ordering:
    // `c1` matches `a`, `b` and `d`, and a limit of 2 leaves `a` and `b`. Equality on a list
    // compares it whole, so `a` with u1 and u2 does not equal the list of u2 alone.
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
    EXPECT_EQ(ids(*await(store.query(Query{"versions", {Condition::equals("caseId", "c2")}, {}}))), QStringList({"a", "c"}));
    // The update left `participants` alone, so `a` must still be found through it.
    EXPECT_EQ(ids(*await(store.query(Query{"versions", {Condition::contains("participants", "u1")}, {}}))), QStringList({"a", "c"}));
}

TEST_P(DocumentStoreContract, LiveQuerySeesOwnAndOtherProcessWrites)
{
    ASSERT_TRUE(await(store.set("cases", "one", Document{{"owner", Value("u1")}})));
    auto live = store.listen(Query{"cases", {Condition::equals("owner", "u1")}, {}});
    std::vector<QueryResult> results;
    // Connected after `listen()` returns, so a result emitted inside that call would be lost and
    // the wait for the first one would fail.
    QObject::connect(live.get(), &LiveQuery::changed, [&](const QueryResult& r) { results.push_back(r); });
    ASSERT_TRUE(results.empty()) << "the first result must not arrive inside listen()";
    ASSERT_TRUE(waitUntil([&] { return results.size() == 1; }));
    EXPECT_EQ(ids(results[0]), QStringList({"one"}));

    // A write that does not change the result leaves the listener alone.
    ASSERT_TRUE(await(store.set("cases", "two", Document{{"owner", Value("u2")}})));
    ASSERT_TRUE(await(store.set("versions", "v", Document{{"owner", Value("u1")}})));
    // The condition never holds, so this waits the full 150 ms to give an unwanted notification
    // time to arrive. `two` has another owner, and `v` has the right owner in another collection.
    waitUntil([] { return false; }, std::chrono::milliseconds(150));
    EXPECT_EQ(results.size(), 1u);

    ASSERT_TRUE(await(store.update("cases", "two", Document{{"owner", Value("u1")}})));
    ASSERT_TRUE(waitUntil([&] { return results.size() == 2; }));
    // Each notification carries the full current result, not just the difference, so `one` is
    // listed again.
    EXPECT_EQ(ids(results[1]), QStringList({"one", "two"}));

    // Another process writes into the same store.
    ASSERT_TRUE(backEnd->setElsewhere("cases", "three", "owner", "u1"));
    ASSERT_TRUE(waitUntil([&] { return results.size() == 3; }));
    EXPECT_EQ(ids(results[2]), QStringList({"one", "three", "two"}));

    // Documents leave the result when they stop matching or go.
    ASSERT_TRUE(await(store.update("cases", "two", Document{{"owner", Value("u3")}})));
    // The count must rise by one per change; the exact comparison would also miss its mark if a
    // change were announced twice.
    ASSERT_TRUE(waitUntil([&] { return results.size() == 4; }));
    EXPECT_EQ(ids(results[3]), QStringList({"one", "three"}));
    ASSERT_TRUE(await(store.remove("cases", "one")));
    ASSERT_TRUE(waitUntil([&] { return results.size() == 5; }));
    EXPECT_EQ(ids(results[4]), QStringList({"three"}));
}
