// Case operations against a real local cloud: what newCase stores, ownership transfer, the
// owner listing, and deleting a case with everything below it.
#include "OpsFixture.h"

#include "store/StorageLayout.h"
#include "tests/support/FaultyStore.h"

#include <QDir>
#include <QFile>
#include <QProcess>

using namespace bx;
using namespace bx::test;

namespace {

void makeFile(const QString& path)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("content");
    file.close();
    // Local copies are write-protected; deleting them must still work.
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
}

} // namespace

TEST_F(StoreOps, NewCaseStoresTheWholeRecordWithKeywordsSplitAtEverySingleBlank)
{
    const struct
    {
        const char* name;
        QStringList keywords;
    } names[] = {
        {"Annual report 2024", {"Annual", "report", "2024"}},
        {"two  blanks", {"two", "", "blanks"}},
        {"single", {"single"}},
        {" leading", {"", "leading"}},
    };
    for (const auto& n : names) {
        const Timestamp before = Timestamp::now();
        auto made = await(db.newCase(n.name, {"u1"}));
        ASSERT_TRUE(made) << n.name;
        EXPECT_EQ(made->keywords, n.keywords) << n.name;

        auto data = stored(DBServices::Cases, made->caseId);
        ASSERT_TRUE(data);
        EXPECT_EQ(data->size(), 10u) << "every key of the record, nothing else";
        EXPECT_EQ(data->at("caseId"), Value(made->caseId)) << "the id field equals the document id";
        EXPECT_EQ(data->at("lastVersion"), Value("-"));
        EXPECT_EQ(data->at("lockOwner"), Value("-"));
        EXPECT_EQ(data->at("name"), Value(n.name));
        EXPECT_EQ(data->at("keywords"), Value::textList(n.keywords));
        EXPECT_EQ(data->at("open"), Value(true));
        EXPECT_EQ(data->at("locked"), Value(false));
        EXPECT_EQ(data->at("participants"), Value::textList({"u1"}));
        EXPECT_TRUE(data->at("created").isText()) << "a whole record carries its dates as text";
        auto back = BXCase::fromJson(*data);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, *made);
        EXPECT_LE(before, made->created);
        EXPECT_LE(made->created, made->updated);
    }
    EXPECT_TRUE(logLines().isEmpty());
}

TEST_F(StoreOps, NewCaseFailuresWriteNothingAndNameTheOwner)
{
    EXPECT_FALSE(await(db.newCase("Orphan", {})));
    FaultyCloud faulty(temp.cloud());
    DBServices service(faulty, temp.clock());
    faulty.fail({StoreOp::Set, DBServices::Cases});
    EXPECT_FALSE(await(service.newCase("Unlucky", {"u1", "u2"})));
    EXPECT_EQ(count(DBServices::Cases), 0);
    EXPECT_EQ(context(), QStringList({"user=", "user=u1"}));
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith("newCase failed with Error: [invalid-argument]"));
    EXPECT_TRUE(lines[1].startsWith("newCase failed with Error: [unavailable] injected fault, "));
}

TEST_F(StoreOps, UpdateCaseStoresOnlyNameOpenAndParticipants)
{
    BXCase c = addCase("case1", "Old name", {"u1"});
    c.name = "New name";
    c.open = false;
    c.participants = {"u1", "u2"};
    c.lastVersion = "changed in memory only";
    c.locked = true;
    await(db.updateCase(c));
    auto back = BXCase::fromJson(*stored(DBServices::Cases, "case1"));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, "New name");
    EXPECT_EQ(back->keywords, QStringList({"Old", "name"})) << "keywords describe the name at creation";
    EXPECT_FALSE(back->open);
    EXPECT_EQ(back->participants, QStringList({"u1", "u2"}));
    EXPECT_EQ(back->lastVersion, "-");
    EXPECT_FALSE(back->locked);

    // A record without participants would leave the case without an owner.
    c.participants.clear();
    await(db.updateCase(c));
    EXPECT_EQ(BXCase::fromJson(*stored(DBServices::Cases, "case1"))->participants, QStringList({"u1", "u2"}));
    EXPECT_EQ(context(), QStringList({"caseId=case1"}));
    ASSERT_EQ(logLines().size(), 1);
    EXPECT_TRUE(logLines()[0].startsWith("updateCaseName failed with Error: "));
}

TEST_F(StoreOps, UnlockCaseKeepsTheLockOwnerAndPassesFailuresOn)
{
    addCase("case1", "Locked", {"u1"});
    patch(DBServices::Cases, "case1", {{"locked", true}, {"lockOwner", "Ann Lee"}});
    Status unlocked = await(db.unlockCase("case1"));
    EXPECT_TRUE(unlocked);
    auto back = BXCase::fromJson(*stored(DBServices::Cases, "case1"));
    EXPECT_FALSE(back->locked);
    EXPECT_EQ(back->lockOwner, "Ann Lee");

    Status missing = await(db.unlockCase("nosuchcase"));
    EXPECT_FALSE(missing) << "no handling of its own: the caller gets the error";
    EXPECT_TRUE(logLines().isEmpty());
}

// Ownership transfer: participants rearranged as the table says, and the new owner gets an
// unread record on each version the old owner took part in and the new owner did not.
TEST_F(StoreOps, ChangeOwnershipRearrangesParticipants)
{
    const struct
    {
        QStringList before;
        const char* newOwner;
        QStringList after;
    } transfers[] = {
        {{"A", "B", "C"}, "C", {"C", "B", "A"}},
        {{"A", "B", "C"}, "D", {"D", "B", "C", "A"}},
        {{"A", "C", "B", "C"}, "C", {"C", "C", "B", "A"}}, // the last occurrence counts
        {{"A"}, "B", {"B", "A"}},
    };
    int n = 0;
    for (const auto& t : transfers) {
        const QString caseId = QString("case%1").arg(++n);
        BXCase c = addCase(caseId, "Transfer", t.before);
        BXUser owner;
        owner.userId = t.newOwner;
        Status done = await(db.changeOwnership(c, owner));
        ASSERT_TRUE(done) << done.error().text().toStdString();
        EXPECT_EQ(c.participants, t.after) << "the record passed in is changed in place";
        EXPECT_EQ(BXCase::fromJson(*stored(DBServices::Cases, caseId))->participants, t.after);
    }
    EXPECT_TRUE(logLines().isEmpty());
}

TEST_F(StoreOps, ChangeOwnershipGivesTheNewOwnerUnreadRecordsWhereTheOldOwnerTookPart)
{
    BXCase c = addCase("case1", "Shared", {"A", "B"}, true, "v1");
    addVersion("v1", "case1", "Ann A", {"A", "B"});
    addRecipient("r1", "case1", "v1", "A", true, true, RecipientStatus::Added);
    addRecipient("r2", "case1", "v1", "B", false, true, RecipientStatus::Added);
    addVersion("v2", "case1", "Ann A", {"A", "C"}); // C already takes part
    addRecipient("r3", "case1", "v2", "A", true, true, RecipientStatus::Added);
    addRecipient("r4", "case1", "v2", "C", false, true, RecipientStatus::Added);
    addVersion("v3", "case1", "Bob B", {"B"}); // the old owner does not take part
    addRecipient("r5", "case1", "v3", "B", true, true, RecipientStatus::Added);
    addVersion("v4", "case1", "Bob B", {"B", "A"});
    addRecipient("r6", "case1", "v4", "B", true, true, RecipientStatus::Added);
    addRecipient("r7", "case1", "v4", "A", false, true, RecipientStatus::CarriedOver);

    BXUser owner;
    owner.userId = "C";
    const Timestamp before = Timestamp::now();
    ASSERT_TRUE(await(db.changeOwnership(c, owner)));
    EXPECT_EQ(c.participants, QStringList({"C", "B", "A"}));

    EXPECT_EQ(BXVersion::fromJson(*stored(DBServices::Versions, "v1"))->participants, QStringList({"A", "B", "C"}));
    EXPECT_EQ(BXVersion::fromJson(*stored(DBServices::Versions, "v2"))->participants, QStringList({"A", "C"}));
    EXPECT_EQ(BXVersion::fromJson(*stored(DBServices::Versions, "v3"))->participants, QStringList({"B"}));
    EXPECT_EQ(BXVersion::fromJson(*stored(DBServices::Versions, "v4"))->participants, QStringList({"B", "A", "C"}));

    const auto records = recordsWhere<BXVersionUser>(DBServices::VersionUsers, "userId", "C");
    ASSERT_EQ(records.size(), 3u) << "v1 and v4 got one each; v2 kept its own";
    int made = 0;
    for (const auto& r : records) {
        if (r.id == "r4")
            continue;
        ++made;
        EXPECT_EQ(r.caseId, "case1");
        EXPECT_FALSE(r.sender);
        EXPECT_FALSE(r.read);
        EXPECT_EQ(r.status, r.versionId == "v1" ? RecipientStatus::Added : RecipientStatus::CarriedOver)
            << "the status of the old owner's record";
        EXPECT_EQ(r.orgStatus, r.status);
        EXPECT_LE(before, r.received);
    }
    EXPECT_EQ(made, 2);
    EXPECT_EQ(await(db.getListOfunreadCases("C")), QStringList({"case1", "case1"}));
    EXPECT_EQ(recordsWhere<BXVersionUser>(DBServices::VersionUsers, "userId", "A").size(), 3u)
        << "the old owner keeps his records";
}

TEST_F(StoreOps, ChangeOwnershipRefusesWhatWouldCorruptTheCase)
{
    FaultyCloud faulty(temp.cloud());
    DBServices service(faulty, temp.clock());
    BXUser c;
    c.userId = "C";

    // A case without participants (a faulty peer's record) has no owner to replace.
    BXCase empty = addCase("case1", "Empty", {});
    EXPECT_FALSE(await(service.changeOwnership(empty, c)));
    // A transfer to the owner changes nothing.
    BXCase mine = addCase("case2", "Mine", {"C", "B"});
    EXPECT_TRUE(await(service.changeOwnership(mine, c)));
    EXPECT_EQ(mine.participants, QStringList({"C", "B"}));
    EXPECT_TRUE(faulty.plan().writes().empty());

    // When the case cannot be stored, no version gets a record for an owner the case lacks.
    BXCase shared = addCase("case3", "Shared", {"A", "B"});
    addVersion("v1", "case3", "Ann A", {"A"});
    addRecipient("r1", "case3", "v1", "A", true, true, RecipientStatus::Added);
    faulty.fail({StoreOp::Update, DBServices::Cases});
    Status failed = await(service.changeOwnership(shared, c));
    EXPECT_FALSE(failed);
    EXPECT_EQ(shared.participants, QStringList({"C", "B", "A"})) << "memory holds the new values";
    EXPECT_EQ(faulty.plan().writes().size(), 1u) << "only the failed case update was tried";
    ASSERT_EQ(logLines().size(), 1);
    EXPECT_TRUE(logLines()[0].startsWith("updateCaseName failed with Error: "));
    EXPECT_EQ(context(), QStringList({"caseId=case3"}));
}

TEST_F(StoreOps, FindManyCasesOwnedByUserListsOnlyCasesWhereTheUserIsFirst)
{
    addCase("case1", "Mine", {"u1", "u2"});
    addCase("case2", "Theirs", {"u2", "u1"});
    addCase("case3", "Also mine", {"u1"}, false);
    addCase("case4", "Unrelated", {"u3"});
    const auto owned = await(db.findManyCasesOwnedByUser("u1"));
    ASSERT_EQ(owned.size(), 2u);
    EXPECT_EQ(owned[0].caseId, "case1");
    EXPECT_EQ(owned[1].caseId, "case3") << "archived cases count too";
    EXPECT_EQ(await(db.findManyCasesOwnedByUser("u2")).size(), 1u);

    // One case a faulty peer wrote with a flag stored as text hides only itself.
    patch(DBServices::Cases, "case1", {{"open", "yes"}});
    const auto readable = await(db.findManyCasesOwnedByUser("u1"));
    ASSERT_EQ(readable.size(), 1u);
    EXPECT_EQ(readable[0].caseId, "case3");
    EXPECT_EQ(context(), QStringList({"user=u1"}));
    ASSERT_EQ(logLines().size(), 1);
    EXPECT_TRUE(logLines()[0].startsWith("findManyCasesOwnedByUser failed with Error: "));
    EXPECT_TRUE(logLines()[0].contains("open"));
}

// Deleting a case removes its versions, their records, the stored packages its sent versions
// own and the local folders, and nothing of another case.
TEST_F(StoreOps, DeleteCaseRemovesEverythingBelowIt)
{
    addCase("case1", "Doomed", {"u1", "u2"}, true, "v2");
    addVersion("v1", "case1", "Ann A", {"u1", "u2"});
    addRecipient("r1", "case1", "v1", "u1", true, true, RecipientStatus::Added);
    addRecipient("r2", "case1", "v1", "u2", false, false, RecipientStatus::Added);
    addDocument("d1", "case1", "v1", "plan", "pdf", 100, DocumentStatus::Added, "Root/case1/v1/d1.pdf.encrypted");
    addVersion("v2", "case1", "Bob B", {"u2", "u1"});
    addRecipient("r3", "case1", "v2", "u2", true, true, RecipientStatus::Added);
    addDocument("d2", "case1", "v2", "plan", "pdf", 100, DocumentStatus::Unchanged, "Root/case1/v1/d1.pdf.encrypted");
    addDocument("d3", "case1", "v2", "notes", "-", 20, DocumentStatus::Updated, "Root/case1/v2/d3.encrypted");
    addVersion("v3", "case1", "Ann A", {"u1"}, true); // the draft
    addDocument("d4", "case1", "v3", "draft", "txt", 5, DocumentStatus::Added);
    addObject("Root/case1/v1/d1.pdf.encrypted");
    addObject("Root/case1/v2/d3.encrypted");
    makeFile(appDirectory() + "/case1/v1/d1.pdf");
    makeFile(appDirectory() + "/case1/v3/d4.txt");

    addCase("case2", "Kept", {"u1"}, true, "w1");
    addVersion("w1", "case2", "Ann A", {"u1"});
    addDocument("e1", "case2", "w1", "kept", "pdf", 1, DocumentStatus::Added, "Root/case2/w1/e1.pdf.encrypted");
    addObject("Root/case2/w1/e1.pdf.encrypted");
    makeFile(appDirectory() + "/case2/w1/e1.pdf");

    await(db.deleteCase("case1", appDirectory()));

    EXPECT_TRUE(logLines().isEmpty()) << logLines().join("\n").toStdString();
    EXPECT_FALSE(stored(DBServices::Cases, "case1"));
    EXPECT_TRUE(storedWhere(DBServices::Versions, "caseId", "case1").empty());
    EXPECT_TRUE(storedWhere(DBServices::VersionUsers, "caseId", "case1").empty());
    EXPECT_TRUE(storedWhere(DBServices::VersionDocuments, "caseId", "case1").empty());
    EXPECT_FALSE(objectExists("Root/case1/v1/d1.pdf.encrypted"));
    EXPECT_FALSE(objectExists("Root/case1/v2/d3.encrypted"));
    EXPECT_FALSE(QFileInfo::exists(appDirectory() + "/case1"));

    EXPECT_TRUE(stored(DBServices::Cases, "case2"));
    EXPECT_EQ(storedWhere(DBServices::VersionDocuments, "caseId", "case2").size(), 1u);
    EXPECT_TRUE(objectExists("Root/case2/w1/e1.pdf.encrypted"));
    EXPECT_TRUE(QFileInfo::exists(appDirectory() + "/case2/w1/e1.pdf"));
}

TEST_F(StoreOps, DeleteCaseWithoutVersionsDeletesTheCaseAndItsFolder)
{
    addCase("case1", "Empty", {"u1"});
    makeFile(appDirectory() + "/case1/leftover.txt");
    await(db.deleteCase("case1", appDirectory()));
    EXPECT_FALSE(stored(DBServices::Cases, "case1"));
    EXPECT_FALSE(QFileInfo::exists(appDirectory() + "/case1"));
    EXPECT_TRUE(QFileInfo::exists(appDirectory())) << "the application folder itself stays";
    EXPECT_TRUE(logLines().isEmpty());
}

// An unreadable version record would make the listing empty; deleting the case anyway would
// leave its versions and records behind without a case.
TEST_F(StoreOps, DeleteCaseStopsWhenItsVersionsCannotBeListed)
{
    addCase("case1", "Broken", {"u1"});
    addVersion("v1", "case1", "Ann A", {"u1"});
    patch(DBServices::Versions, "v1", {{"draft", 1}});
    await(db.deleteCase("case1", appDirectory()));
    EXPECT_TRUE(stored(DBServices::Cases, "case1"));
    EXPECT_TRUE(stored(DBServices::Versions, "v1"));
    EXPECT_EQ(context(), QStringList({"CaseId=case1", "caseId=case1"}));
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith("findManyVersionsBycaseId failed with Error: "));
    EXPECT_TRUE(lines[1].startsWith("deleteCase failed with Error: "));
}

// Ids come from records anyone can write; none may lead a deletion out of the application
// folder, and a link in the place of a case folder is removed as a link only.
TEST_F(StoreOps, DeleteCaseNeverTouchesAnythingOutsideTheApplicationFolder)
{
    QTemporaryDir outside;
    makeFile(outside.path() + "/precious/file.txt");
    const QString relative = QDir(appDirectory()).relativeFilePath(outside.path() + "/precious");
    for (const QString& badId : {relative, QString("../precious"), QString(""), QString("a/b"), QString("..")}) {
        addCase("good", "Good", {"u1"});
        await(db.deleteCase(badId, appDirectory()));
    }
    EXPECT_TRUE(QFileInfo::exists(outside.path() + "/precious/file.txt"));
    EXPECT_TRUE(stored(DBServices::Cases, "good"));
    EXPECT_EQ(logLines().size(), 5);
    for (const auto& line : logLines())
        EXPECT_TRUE(line.startsWith("deleteCase failed with Error: [invalid-argument]")) << line.toStdString();

    addCase("linked", "Linked", {"u1"});
    ASSERT_TRUE(QFile::link(outside.path() + "/precious", appDirectory() + "/linked"));
    await(db.deleteCase("linked", appDirectory()));
    EXPECT_FALSE(stored(DBServices::Cases, "linked"));
    EXPECT_FALSE(QFileInfo(appDirectory() + "/linked").isSymLink());
    EXPECT_TRUE(QFileInfo::exists(outside.path() + "/precious/file.txt"));

    // An application folder that is not an absolute path would put the folders below the
    // working directory.
    addCase("relative", "Relative", {"u1"});
    await(db.deleteCase("relative", "documents"));
    EXPECT_TRUE(stored(DBServices::Cases, "relative"));
}

TEST_F(StoreOps, CaseInfoAddsTheSizesOfItsVersions)
{
    addCase("case1", "Sized", {"u1"});
    EXPECT_EQ(await(db.getCaseInfo("case1")), CaseInfo{0}) << "no versions";
    addVersion("v1", "case1", "Ann A", {"u1"});
    addDocument("d1", "case1", "v1", "a", "pdf", 100, DocumentStatus::Added);
    addDocument("d2", "case1", "v1", "b", "pdf", 7, DocumentStatus::Removed);
    addVersion("v2", "case1", "Ann A", {"u1"});
    addDocument("d3", "case1", "v2", "a", "pdf", 100, DocumentStatus::Unchanged);
    addDocument("d4", "case1", "v2", "c", "pdf", 30, DocumentStatus::Updated);
    EXPECT_EQ(await(db.getCaseInfo("case1")), CaseInfo{130});
}

// Renaming and archiving act on a case row the user may have found by an earlier search: they
// write their own key only, so a participant added since that read (a recipient of a send, a
// new owner) stays.
TEST_F(StoreOps, RenameAndArchiveWriteOnlyTheirOwnKey)
{
    const BXCase seen = addCase("case1", "Old name", {"u1"});
    patch(DBServices::Cases, "case1", {{"participants", Value::textList({"u2", "u3", "u1"})}});

    await(db.renameCase(seen.caseId, "New name"));
    await(db.setCaseOpen(seen.caseId, false));
    auto back = BXCase::fromJson(*stored(DBServices::Cases, "case1"));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, "New name");
    EXPECT_FALSE(back->open);
    EXPECT_EQ(back->participants, QStringList({"u2", "u3", "u1"}));

    await(db.setCaseOpen(seen.caseId, true));
    EXPECT_TRUE(BXCase::fromJson(*stored(DBServices::Cases, "case1"))->open);
    EXPECT_TRUE(logLines().isEmpty());

    await(db.renameCase("nosuchcase", "Name"));
    await(db.setCaseOpen("nosuchcase", false));
    EXPECT_EQ(context(), QStringList({"caseId=nosuchcase", "caseId=nosuchcase"}));
    ASSERT_EQ(logLines().size(), 2);
    for (const QString& line : logLines())
        EXPECT_TRUE(line.startsWith("updateCaseName failed with Error: [not-found]")) << line.toStdString();
}

// Another process adds participants to a case one by one while this one transfers the case
// again and again; every participant either side added is in the stored list at the end.
TEST_F(StoreOps, ParticipantChangesOfTwoProcessesAtOnceLoseNothing)
{
    BXCase theCase = addCase("case1", "Busy", {"owner"});
    QProcess peer;
    peer.start(helperProgram("brixel_store_writer"),
               {temp.folder(), "join", DBServices::Cases, "case1", "participants", "peer", "150"});
    ASSERT_TRUE(peer.waitForStarted());
    QStringList owners{"owner"};
    for (int i = 0; i < 10 || peer.state() != QProcess::NotRunning; ++i) {
        BXUser next;
        next.userId = QStringLiteral("owner%1").arg(i);
        Status moved = await(db.changeOwnership(theCase, next));
        ASSERT_TRUE(moved) << moved.error().text().toStdString();
        owners << next.userId;
        ASSERT_LT(i, 100000) << "the other process does not end";
    }
    ASSERT_TRUE(peer.state() == QProcess::NotRunning || peer.waitForFinished(600000));
    ASSERT_EQ(peer.exitCode(), 0) << peer.readAllStandardError().toStdString();

    const auto back = BXCase::fromJson(*stored(DBServices::Cases, "case1"));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->participants.front(), owners.back());
    QStringList expected = owners;
    for (int i = 0; i < 150; ++i)
        expected << QStringLiteral("peer_%1").arg(i);
    QStringList participants = back->participants;
    participants.sort();
    expected.sort();
    EXPECT_EQ(participants, expected);
    EXPECT_TRUE(logLines().isEmpty());
}
