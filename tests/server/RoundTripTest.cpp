// Two people on two server processes that share one PostgreSQL database, each through the
// store and document services the application uses: what one process stores, the other's
// clients see live.
#include "documents/DocumentServices.h"
#include "server/Migrator.h"
#include "server/PgConnection.h"
#include "store/DBServices.h"
#include "store/NewAccount.h"
#include "store/SystemClock.h"
#include "store/cloud/CloudAuth.h"
#include "store/cloud/DocumentStore.h"
#include "tests/server/ServerProcess.h"
#include "tests/support/PgCluster.h"
#include "tests/support/Printers.h"
#include "tests/support/TempCloud.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace bx;
using namespace bx::test;

namespace {

/// One person: a client of one server process with the services above it.
struct Person
{
    Person(const ServerProcess& server, const QString& email, const QString& first)
        : cloud(server.client()), db(*cloud, clock), documents(db, clock)
    {
        auto account = await(cloud->auth().createAccount(email, QStringLiteral("a-password")));
        EXPECT_TRUE(account.ok()) << account.error().text().toStdString();
        user = newaccount::userRecord({first, QStringLiteral("Tester"), {}, {}, email, QStringLiteral("DE")});
        EXPECT_TRUE(await(newaccount::completeRegistration(cloud->auth(), cloud->store(), clock, *account, user)).ok());
        user.userId = account->uid;
    }

    SystemClock clock;
    std::unique_ptr<ServerCloud> cloud;
    DBServices db;
    DocumentServices documents;
    BXUser user;
    QTemporaryDir folder;
};

/// The newest result of a live query.
struct Watch
{
    explicit Watch(std::unique_ptr<LiveQuery> query) : live(std::move(query))
    {
        QObject::connect(live.get(), &LiveQuery::changed, [this](const QueryResult& r) { result = r; });
    }
    std::unique_ptr<LiveQuery> live;
    std::optional<QueryResult> result;
};

} // namespace

TEST(ServerRoundTrip, TwoPeopleOnTwoProcessesOfOneDatabase)
{
    const QString database = sharedPgCluster().createDatabase();
    {
        auto db = PgConnection::open(database);
        ASSERT_TRUE(db.ok());
        ASSERT_TRUE(migrateSchema(**db).ok());
    }
    // Nothing but the database is shared: an object one process takes in chunks, the other hands out.
    ServerProcess first(database);
    ServerProcess second(database);
    ASSERT_TRUE(first.running() && second.running());

    Person ann(first, QStringLiteral("ann@example.org"), QStringLiteral("Ann"));
    Person bob(second, QStringLiteral("bob@example.org"), QStringLiteral("Bob"));
    const QByteArray key = QByteArray(32, '\x5a');

    // Bob's recipient records, as his case panel follows them.
    Watch bobsReceipts(bob.cloud->store().listen(Query{DBServices::VersionUsers, {}, std::nullopt}.where(
        Condition::equals(QStringLiteral("userId"), bob.user.userId))));

    // Ann, on the first process, prepares and sends the first version.
    auto theCase = await(ann.db.newCase(QStringLiteral("Supply contract"), {ann.user.userId}));
    ASSERT_TRUE(theCase.has_value());
    ASSERT_TRUE(await(ann.db.newVersion(ann.user.userId, ann.user.displayName(), *theCase)));
    auto versions = await(ann.db.findManyVersionsBycaseId(theCase->caseId));
    ASSERT_EQ(versions.size(), 1u);
    BXVersion version = versions.front();
    QByteArray contents(300000, Qt::Uninitialized);
    for (int i = 0; i < contents.size(); ++i)
        contents[i] = char(i * 131 >> 3);
    const QString source = ann.folder.filePath(QStringLiteral("terms.docx"));
    {
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }
    await(ann.documents.newFilesFromOS({{QStringLiteral("terms.docx"), source, contents.size()}}, theCase->caseId,
                                       version.versionId, ann.folder.path()));
    await(ann.db.newVersionUser(bob.user.userId, theCase->caseId, version.versionId, false, RecipientStatus::Added, true));
    auto documents = await(ann.db.findManyVersionDocuments(version.versionId));
    auto recipients = await(ann.db.findManyVersionUsersByVersion(version.versionId));
    ASSERT_EQ(documents.size(), 1u);
    ASSERT_EQ(recipients.size(), 2u);
    auto sent = await(ann.documents.sendVersion(*theCase, version, recipients, documents, ann.folder.path(), key));
    ASSERT_TRUE(sent.ok() && *sent);

    // Bob, on the second process, sees it unread without asking.
    ASSERT_TRUE(waitUntil(
        [&] {
            if (!bobsReceipts.result)
                return false;
            for (const DocumentSnapshot& r : *bobsReceipts.result)
                if (r.data && r.data->at(QStringLiteral("read")) == Value(false))
                    return true;
            return false;
        },
        std::chrono::seconds(20)));
    EXPECT_EQ(await(bob.db.getListOfunreadCases(bob.user.userId)), QStringList{theCase->caseId});

    // Ann follows the receipts of the version while Bob fetches identical bytes and reads.
    Watch annsReceipts(ann.cloud->store().listen(Query{DBServices::VersionUsers, {}, std::nullopt}.where(
        Condition::equals(QStringLiteral("versionId"), version.versionId))));
    auto fetched = await(bob.db.findManyVersionDocuments(version.versionId));
    ASSERT_EQ(fetched.size(), 1u);
    auto copy = await(bob.documents.fetchLocalCopy(fetched.front(), theCase->caseId, version.versionId, bob.folder.path(), key));
    ASSERT_TRUE(copy.has_value());
    QFile got(*copy);
    ASSERT_TRUE(got.open(QIODevice::ReadOnly));
    EXPECT_EQ(got.readAll(), contents);
    for (const BXVersionUser& r : await(bob.db.findManyVersionUsersByVersion(version.versionId)))
        if (r.userId == bob.user.userId)
            await(bob.db.versionRead(r));
    EXPECT_TRUE(waitUntil(
        [&] {
            if (!annsReceipts.result)
                return false;
            for (const DocumentSnapshot& r : *annsReceipts.result)
                if (r.data && r.data->at(QStringLiteral("userId")) == Value(bob.user.userId)
                    && r.data->at(QStringLiteral("read")) == Value(true))
                    return true;
            return false;
        },
        std::chrono::seconds(20)));
    EXPECT_TRUE(await(bob.db.getListOfunreadCases(bob.user.userId)).isEmpty());
}

// Reminders go through the server's outbox table: the author asks on two processes at once and
// each unread recipient gets one mail; the second ask, and anyone but the author, is refused.
TEST(ServerRoundTrip, RemindersAreWrittenOncePerRecipientAndDayAcrossProcesses)
{
    const QString database = sharedPgCluster().createDatabase();
    {
        auto db = PgConnection::open(database);
        ASSERT_TRUE(db.ok());
        ASSERT_TRUE(migrateSchema(**db).ok());
    }
    ServerProcess first(database);
    ServerProcess second(database);
    ASSERT_TRUE(first.running() && second.running());
    Person ann(first, QStringLiteral("ann@example.org"), QStringLiteral("Ann"));
    Person bob(second, QStringLiteral("bob@example.org"), QStringLiteral("Bob"));
    Person cem(second, QStringLiteral("cem@example.org"), QStringLiteral("Cem"));
    const QByteArray key = QByteArray(32, '\x5a');

    auto theCase = await(ann.db.newCase(QStringLiteral("Supply contract"), {ann.user.userId}));
    ASSERT_TRUE(theCase.has_value());
    ASSERT_TRUE(await(ann.db.newVersion(ann.user.userId, ann.user.displayName(), *theCase)));
    BXVersion version = await(ann.db.findManyVersionsBycaseId(theCase->caseId)).front();
    const QString source = ann.folder.filePath(QStringLiteral("terms.txt"));
    {
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("terms");
    }
    await(ann.documents.newFilesFromOS({{QStringLiteral("terms.txt"), source, 5}}, theCase->caseId, version.versionId,
                                       ann.folder.path()));
    for (const Person* p : {&bob, &cem})
        await(ann.db.newVersionUser(p->user.userId, theCase->caseId, version.versionId, false, RecipientStatus::Added, true));
    auto documents = await(ann.db.findManyVersionDocuments(version.versionId));
    auto recipients = await(ann.db.findManyVersionUsersByVersion(version.versionId));
    auto sent = await(ann.documents.sendVersion(*theCase, version, recipients, documents, ann.folder.path(), key));
    ASSERT_TRUE(sent.ok() && *sent);

    // A recipient may not remind.
    auto byBob = await(bob.db.remindRecipients(version.versionId));
    ASSERT_FALSE(byBob);
    EXPECT_EQ(byBob.error().code, "permission-denied");

    // Ann on the second process as well; both ask at once.
    auto again = second.client();
    ASSERT_TRUE(await(again->auth().signIn(QStringLiteral("ann@example.org"), QStringLiteral("a-password"))).ok());
    SystemClock clock;
    DBServices annAgain(*again, clock);
    std::optional<Result<int>> a, b;
    auto remind = [](DBServices& services, QString id, std::optional<Result<int>>& out) -> QCoro::Task<> {
        QCoro::Task<Result<int>> asking = services.remindRecipients(id);
        out.emplace(co_await asking);
    };
    QCoro::Task<> one = remind(ann.db, version.versionId, a);
    QCoro::Task<> two = remind(annAgain, version.versionId, b);
    ASSERT_TRUE(waitUntil([&] { return a && b; }, std::chrono::seconds(20)));
    ASSERT_NE(bool(*a), bool(*b)) << "exactly one of the two is done";
    const Result<int>& done = *a ? *a : *b;
    const Result<int>& refused = *a ? *b : *a;
    EXPECT_EQ(*done, 2);
    EXPECT_EQ(refused.error().code, "reminder-too-soon");
    EXPECT_TRUE(refused.error().message.contains("24 hours")) << refused.error().message.toStdString();

    auto db = PgConnection::open(database);
    ASSERT_TRUE(db.ok());
    auto rows = (*db)->exec("SELECT recipient, body FROM mail_outbox WHERE subject LIKE 'Reminder%' ORDER BY recipient");
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows->size(), 2);
    EXPECT_EQ(rows->text(0, 0), QStringLiteral("bob@example.org"));
    EXPECT_EQ(rows->text(1, 0), QStringLiteral("cem@example.org"));
    EXPECT_TRUE(rows->text(0, 1).contains(QStringLiteral("Supply contract")));
    EXPECT_FALSE(rows->text(0, 1).contains(QStringLiteral("terms")));
}
