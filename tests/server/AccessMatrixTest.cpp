// The access rules as a matrix: every identity against every collection and operation, each
// cell asserted. A loosened (or tightened) rule fails here by name.
#include "tests/server/ServerProcess.h"

#include "store/cloud/server/WireProtocol.h"
#include "tests/support/TempCloud.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace bx;
using namespace bx::test;

namespace {

// Identities, in the order of the columns below.
enum Who { Owner, Recipient, Guest, Removed, Member, SignedOut, Count };
// Indexed by Who, so the order must follow the enum. The names appear in failure messages only.
const char* const Names[] = {"owner", "recipient", "guest", "removed recipient", "other member", "signed out"};

// One row stands for six cells. The test reads allowed[who] by enum value, so in "yynnnn" index 1
// (Recipient) is allowed and index 2 (Guest) is refused.
struct Row
{
    // "objects" is not a document collection: run() sends it to storage, while the other names go
    // to the document store.
    const char* collection;
    // Must be spelled as run() compares it, because a name that matches no branch there ends up at
    // the remove call.
    const char* operation;
    // Needs one letter for each identity before Count. Anything other than 'y' counts as refused.
    const char* allowed; // one letter per identity: y allowed, n refused
};

// clang-format off
const Row Matrix[] = {
//    collection          operation    owner recipient guest removed member signed-out
    {"users",            "get",       "yyynnn"},
    {"users",            "query",     "yyyyyn"},
    {"users",            "listen",    "yyyyyn"},
    {"users",            "set",       "ynnnnn"},
    {"users",            "update",    "ynnnnn"},
    {"cases",            "get",       "yyynnn"},
    {"cases",            "query",     "yyynnn"},
    {"cases",            "listen",    "yyynnn"},
    {"cases",            "set",       "yyynnn"},
    {"cases",            "update",    "yyynnn"},
    {"versions",         "get",       "yyynnn"},
    {"versions",         "query",     "yyynnn"},
    {"versions",         "listen",    "yyynnn"},
    {"versions",         "set",       "ynnnnn"},
    {"versions",         "update",    "ynnnnn"},
    {"versiondocuments", "get",       "yyynnn"},
    {"versiondocuments", "query",     "yyynnn"},
    {"versiondocuments", "listen",    "yyynnn"},
    {"versiondocuments", "set",       "ynnnnn"},
    {"versiondocuments", "update",    "ynnnnn"},
    {"versionusers",     "get",       "yyynnn"},
    {"versionusers",     "query",     "yyynnn"},
    {"versionusers",     "listen",    "yyynnn"},
    {"versionusers",     "set",       "ynnnnn"},
    {"versionusers",     "update",    "yynnnn"}, // the recipient marks their own record read
    {"objects",          "upload",    "ynnnnn"},
    {"objects",          "download",  "yyynnn"},
    // Removals last, dependents before the case they need.
    {"users",            "remove",    "nnnnnn"},
    {"versionusers",     "remove",    "ynnnnn"},
    {"versiondocuments", "remove",    "ynnnnn"},
    {"objects",          "remove",    "ynnnnn"},
    {"versions",         "remove",    "ynnnnn"},
    {"cases",            "remove",    "ynnnnn"},
};
// clang-format on

class AccessMatrixTest : public ::testing::Test
{
protected:
    // Declared first so that it is destroyed last: members go in reverse order, and the clients
    // are gone before their server stops.
    ServerProcess server;
    // A client per identity keeps the sessions apart, so one cell cannot run under the sign-in of
    // another.
    std::unique_ptr<ServerCloud> clients[Count];
    // The entry of SignedOut stays empty, since no account is made for it.
    QString uids[Count];
    QString local;

    // Builds the records that the matrix is run against. A failed ASSERT here leaves SetUp at
    // once, and gtest then does not run the test body.
    void SetUp() override
    {
        ASSERT_TRUE(server.running());
        for (int who = 0; who < Count; ++who) {
            clients[who] = server.client();
            if (who == SignedOut)
                continue;
            const QString email = QStringLiteral("user%1@example.org").arg(who);
            auto account = await(clients[who]->auth().createAccount(email, QStringLiteral("a-password")));
            ASSERT_TRUE(account) << account.error().text().toStdString();
            uids[who] = account->uid;
            // Each identity writes its own users record through its own client, so even the
            // preparation passes through the rules.
            ASSERT_TRUE(await(clients[who]->store().set(
                "users", account->uid,
                Document{{"userId", Value(account->uid)}, {"email", Value(email)}, {"guest", Value(who == Guest)}})));
        }
        // The owner's case: the recipient and the guest are parties to it; the removed recipient
        // was taken off the draft's list and never became one.
        DocumentStore& store = clients[Owner]->store();
        // The case comes first, then the version that names it, then the records that name both.
        ASSERT_TRUE(await(store.set("cases", "C",
                                    Document{{"caseId", Value("C")},
                                             {"name", Value("Supply")},
                                             {"participants", Value::textList({uids[Owner], uids[Recipient], uids[Guest]})}})));
        // Only the owner is listed here, yet the matrix lets the recipient and the guest read V,
        // so reading does not depend on this list. The draft flag has to stay true for the owner's
        // later writes to the version's documents, and changeOf() leaves it alone.
        ASSERT_TRUE(await(store.set("versions", "V",
                                    Document{{"caseId", Value("C")},
                                             {"draft", Value(true)},
                                             {"participants", Value::textList({uids[Owner]})}})));
        ASSERT_TRUE(await(store.set("versiondocuments", "D",
                                    Document{{"caseId", Value("C")}, {"versionId", Value("V")}, {"name", Value("terms")}})));
        // The record idIn() returns for versionusers. It belongs to the recipient, which is why
        // that identity may update it and the guest, who has no record, may not.
        ASSERT_TRUE(await(store.set("versionusers", "R",
                                    Document{{"caseId", Value("C")},
                                             {"versionId", Value("V")},
                                             {"userId", Value(uids[Recipient])},
                                             {"status", Value(1)},
                                             {"read", Value(false)}})));
        // Names the removed recipient in the same case and version as R. The matrix still expects
        // refusals for that identity, so being named in such a record must not open the case.
        ASSERT_TRUE(await(store.set("versionusers", "X",
                                    Document{{"caseId", Value("C")},
                                             {"versionId", Value("V")},
                                             {"userId", Value(uids[Removed])},
                                             {"status", Value(3)}})));
        local = server.scratch() + "/package.bin";
        QFile file(local);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("package");
        // Closing flushes the bytes to disk before the upload reads the file by its path.
        file.close();
        // Stored up front, so the upload cells write to a path that is already taken.
        ASSERT_TRUE(await(clients[Owner]->storage().upload("Root/C/V/D.docx.encrypted", local)));
    }

    // Every identity aims at the same record. For users that is the owner's, so the other
    // identities are tried on someone else's record. A collection missing from the map makes at()
    // throw.
    QString idIn(const QString& collection) const
    {
        static const std::map<QString, QString> ids{
            {"cases", "C"}, {"versions", "V"}, {"versiondocuments", "D"}, {"versionusers", "R"}};
        return collection == QLatin1String("users") ? uids[Owner] : ids.at(collection);
    }

    // Conditions that match the records of SetUp, so an empty result means something was withheld
    // or lost. Cases are found by caseId too, because the case record carries its own id as a
    // field.
    Query queryOf(const QString& collection) const
    {
        if (collection == QLatin1String("users"))
            return Query{collection, {Condition::equals("email", Value("user0@example.org"))}, {}};
        if (collection == QLatin1String("versiondocuments"))
            return Query{collection, {Condition::equals("versionId", Value("V"))}, {}};
        return Query{collection, {Condition::equals("caseId", Value("C"))}, {}};
    }

    // The changes avoid participants, draft and the id fields, since later rows still rely on
    // those values.
    Document changeOf(const QString& collection) const
    {
        if (collection == QLatin1String("users"))
            return {{"firstName", Value("Ann")}};
        if (collection == QLatin1String("cases"))
            return {{"name", Value("Renamed")}};
        if (collection == QLatin1String("versions"))
            return {{"note", Value("a note")}};
        if (collection == QLatin1String("versionusers"))
            return {{"read", Value(true)}};
        // Only versiondocuments gets this far.
        return {{"name", Value("renamed")}};
    }

    /// Runs one cell: Status of the operation, with refusals as errors.
    Status run(Who who, const QString& collection, const QString& operation)
    {
        CloudApp& app = *clients[who];
        DocumentStore& store = app.store();
        // idIn() has no entry for objects and would throw, so the id of the case stands in; the
        // storage branch never uses it.
        const QString id = idIn(collection == QLatin1String("objects") ? QStringLiteral("cases") : collection);
        if (collection == QLatin1String("objects")) {
            const QString path = QStringLiteral("Root/C/V/D.docx.encrypted");
            if (operation == QLatin1String("upload")) {
                auto stored = await(app.storage().upload(path, local));
                return stored ? Status{} : Status(stored.error());
            }
            // The identity's number in the file name keeps the downloads apart, as in fetched-0
            // for the owner.
            if (operation == QLatin1String("download"))
                return await(app.storage().download(path, server.scratch() + "/fetched-" + QString::number(who)));
            return await(app.storage().remove(path));
        }
        if (operation == QLatin1String("get")) {
            auto read = await(store.get(collection, id));
            // Reading a missing record is no error in itself and would pass as allowed. The code
            // "test" fails the cell either way: it is not a success, and the test does not accept
            // it as a refusal.
            if (read && !read->exists())
                return Error("the record is gone", "test");
            return read ? Status{} : Status(read.error());
        }
        if (operation == QLatin1String("query")) {
            auto found = await(store.query(queryOf(collection)));
            // An empty list is a successful answer as well, so it is turned into an error for the
            // same reason.
            if (found && found->empty())
                return Error("nothing found", "test");
            return found ? Status{} : Status(found.error());
        }
        if (operation == QLatin1String("listen")) {
            auto live = store.listen(queryOf(collection));
            // Empty until the first signal arrives, which tells "no answer yet" from an answer of
            // either kind.
            std::optional<Status> outcome;
            QObject::connect(live.get(), &LiveQuery::changed, [&](const QueryResult& result) {
                outcome = result.empty() ? Status(Error("nothing found", "test")) : Status{};
            });
            QObject::connect(live.get(), &LiveQuery::failed, [&](const Error& error) { outcome = Status(error); });
            if (!waitUntil([&] { return outcome.has_value(); }, std::chrono::seconds(20)))
                return Error("the live query never answered", "test");
            return *outcome;
        }
        if (operation == QLatin1String("set")) {
            // The owner reads the record and the identity under test writes it back unchanged. A
            // refusal then comes from the write, not from a read this identity may not make, and
            // an allowed set leaves the data as it was.
            auto stored = await(clients[Owner]->store().get(collection, id));
            if (!stored || !stored->exists())
                return Error("the record is gone", "test");
            return await(store.set(collection, id, *stored->data));
        }
        if (operation == QLatin1String("update"))
            return await(store.update(collection, id, changeOf(collection)));
        // Reached by remove. An allowed removal is lasting, so the rows that need the record have
        // to come earlier in the matrix.
        return await(store.remove(collection, id));
    }
};

} // namespace

// All 33 rows, 198 cells, share one server and one set of records, so the order of the rows
// matters. The checks are EXPECTs, so a wrong cell is reported and the rest still run.
TEST_F(AccessMatrixTest, EveryIdentityGetsExactlyWhatItsRulesGive)
{
    // The refused identities are run before the allowed ones of each row, so a removal that is
    // wrongly allowed shows as such instead of as a missing record further on.
    const Who order[] = {SignedOut, Member, Removed, Guest, Recipient, Owner};
    for (const Row& row : Matrix) {
        for (Who who : order) {
            const bool expected = row.allowed[who] == 'y';
            const Status outcome = run(who, QString::fromLatin1(row.collection), QString::fromLatin1(row.operation));
            EXPECT_EQ(bool(outcome), expected)
                << row.collection << " " << row.operation << " by the " << Names[who] << ": "
                << (outcome ? "allowed" : outcome.error().text().toStdString());
            if (!expected && !outcome) {
                // A refusal is the rules' (or sign-in's), never an accident of the test.
                const QString code = outcome.error().code;
                // Errors made up by run(), such as a missing record or a live query without an
                // answer, carry the code "test" and fail here, as a lost connection would.
                EXPECT_TRUE(code == "permission-denied" || code == "unauthenticated" || code == "no-current-user")
                    << row.collection << " " << row.operation << " by the " << Names[who] << ": "
                    << outcome.error().text().toStdString();
            }
        }
    }
}
