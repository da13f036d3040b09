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

// Runs once for each back end, like the other StoreOps tests. The name is split at each single
// blank and empty pieces are kept, so "two  blanks" gives three keywords with an empty one in the
// middle, and " leading" starts with an empty one.
TEST_P(StoreOps, NewCaseStoresTheWholeRecordWithKeywordsSplitAtEverySingleBlank)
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
        // Taken before the call so that the creation time can be checked to lie between this
        // moment and the time of the last update.
        const Timestamp before = Timestamp::now();
        auto made = await(db.newCase(n.name, {"u1"}));
        ASSERT_TRUE(made) << n.name;
        EXPECT_EQ(made->keywords, n.keywords) << n.name;

        auto data = stored(DBServices::Cases, made->caseId);
        ASSERT_TRUE(data);
        // Counts the keys as well as checking their values, so a new key in the record fails here
        // until this test is changed with it.
        EXPECT_EQ(data->size(), 10u) << "every key of the record, nothing else";
        EXPECT_EQ(data->at("caseId"), Value(made->caseId)) << "the id field equals the document id";
        // A new case holds "-" for the version and the lock owner, not an empty text and not a
        // missing key.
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
        // The record read back from the store must equal the one returned to the caller, dates
        // included, so no precision may be lost in their text form.
        EXPECT_EQ(*back, *made);
        EXPECT_LE(before, made->created);
        EXPECT_LE(made->created, made->updated);
    }
    EXPECT_TRUE(logLines().isEmpty());
}

TEST_P(StoreOps, NewCaseFailuresWriteNothingAndNameTheOwner)
{
    EXPECT_FALSE(await(db.newCase("Orphan", {})));
    FaultyCloud faulty(cloud());
    DBServices service(faulty, clock());
    // The fault applies to setting a document in the cases collection, so the call passes its own
    // checks and fails at the write.
    faulty.fail({StoreOp::Set, DBServices::Cases});
    EXPECT_FALSE(await(service.newCase("Unlucky", {"u1", "u2"})));
    EXPECT_EQ(count(DBServices::Cases), 0);
    // The first participant counts as the owner and is named for the report. The first call has no
    // participants, so its entry is "user=" with nothing after it.
    EXPECT_EQ(context(), QStringList({"user=", "user=u1"}));
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 2);
    // The two failures differ in kind: a case without participants is refused as an invalid
    // argument, while the second carries the store's own error.
    EXPECT_TRUE(lines[0].startsWith("newCase failed with Error: [invalid-argument]"));
    EXPECT_TRUE(lines[1].startsWith("newCase failed with Error: [unavailable] injected fault, "));
}

TEST_P(StoreOps, UpdateCaseStoresOnlyNameOpenAndParticipants)
{
    BXCase c = data.caseOf({.id = "case1", .name = "Old name", .participants = {"u1"}});
    c.name = "New name";
    c.open = false;
    c.participants = {"u1", "u2"};
    // These two fields are changed in memory only to show that updateCase leaves them out: the
    // store keeps "-" and an unlocked case.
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
    // The refused update must not reach the store at all: the two participants of the earlier
    // update are still there.
    await(db.updateCase(c));
    EXPECT_EQ(BXCase::fromJson(*stored(DBServices::Cases, "case1"))->participants, QStringList({"u1", "u2"}));
    // Context is set only for the update that failed; the successful one before it leaves none.
    EXPECT_EQ(context(), QStringList({"caseId=case1"}));
    ASSERT_EQ(logLines().size(), 1);
    // The log line starts with "updateCaseName", not with the name of the method called. Renaming
    // and archiving log under the same name, so a search of the log has to use it.
    EXPECT_TRUE(logLines()[0].startsWith("updateCaseName failed with Error: "));
}

TEST_P(StoreOps, UnlockCaseKeepsTheLockOwnerAndPassesFailuresOn)
{
    data.caseOf({.id = "case1", .name = "Locked", .participants = {"u1"}});
    // Writes the stored record directly, so the lock exists without any locking operation having
    // run.
    patch(DBServices::Cases, "case1", {{"locked", true}, {"lockOwner", "Ann Lee"}});
    Status unlocked = await(db.unlockCase("case1"));
    EXPECT_TRUE(unlocked);
    auto back = BXCase::fromJson(*stored(DBServices::Cases, "case1"));
    EXPECT_FALSE(back->locked);
    // Only the flag is cleared, so the record still tells who held the lock last.
    EXPECT_EQ(back->lockOwner, "Ann Lee");

    // A missing case comes back as an error in the Status and nothing is logged, unlike
    // updateCase, which logs its failures. A caller that ignores the Status loses the error.
    Status missing = await(db.unlockCase("nosuchcase"));
    EXPECT_FALSE(missing) << "no handling of its own: the caller gets the error";
    EXPECT_TRUE(logLines().isEmpty());
}

// Ownership transfer: participants rearranged as the table says, and the new owner gets an
// unread record on each version the old owner took part in and the new owner did not.
TEST_P(StoreOps, ChangeOwnershipRearrangesParticipants)
{
    // The first participant is the owner. If the new owner is already in the list, the two change
    // places: with A, B, C and C as the new owner the result is C, B, A. Otherwise the new owner
    // goes to the front and the old one to the end: with D it is D, B, C, A. In the third row C
    // stands at positions 1 and 3, and it is position 3 that receives A.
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
    actAs("A"); // the owner transfers
    int n = 0;
    for (const auto& t : transfers) {
        // Each row gets a case of its own, so no transfer starts from the result of another.
        const QString caseId = QString("case%1").arg(++n);
        BXCase c = data.caseOf({.id = caseId, .name = "Transfer", .participants = t.before});
        BXUser owner;
        owner.userId = t.newOwner;
        Status done = await(db.changeOwnership(c, owner));
        ASSERT_TRUE(done) << done.error().text().toStdString();
        EXPECT_EQ(c.participants, t.after) << "the record passed in is changed in place";
        EXPECT_EQ(BXCase::fromJson(*stored(DBServices::Cases, caseId))->participants, t.after);
    }
    EXPECT_TRUE(logLines().isEmpty());
}

TEST_P(StoreOps, ChangeOwnershipGivesTheNewOwnerUnreadRecordsWhereTheOldOwnerTookPart)
{
    // The versions cover the combinations that matter. A takes part in v1 without C, in v2
    // together with C, not at all in v3, and in v4 as a recipient, not as the sender. C should
    // therefore gain records on v1 and v4 only.
    BXCase c = data.caseOf({.id = "case1", .name = "Shared", .participants = {"A", "B"}, .lastVersion = "v1"});
    data.version({.id = "v1", .caseId = "case1", .author = "Ann A", .participants = {"A", "B"}});
    data.recipient({.id = "r1", .caseId = "case1", .versionId = "v1", .userId = "A", .sender = true, .read = true, .status = RecipientStatus::Added});
    data.recipient({.id = "r2", .caseId = "case1", .versionId = "v1", .userId = "B", .sender = false, .read = true, .status = RecipientStatus::Added});
    data.version({.id = "v2", .caseId = "case1", .author = "Ann A", .participants = {"A", "C"}}); // C already takes part
    data.recipient({.id = "r3", .caseId = "case1", .versionId = "v2", .userId = "A", .sender = true, .read = true, .status = RecipientStatus::Added});
    data.recipient({.id = "r4", .caseId = "case1", .versionId = "v2", .userId = "C", .sender = false, .read = true, .status = RecipientStatus::Added});
    data.version({.id = "v3", .caseId = "case1", .author = "Bob B", .participants = {"B"}}); // the old owner does not take part
    data.recipient({.id = "r5", .caseId = "case1", .versionId = "v3", .userId = "B", .sender = true, .read = true, .status = RecipientStatus::Added});
    data.version({.id = "v4", .caseId = "case1", .author = "Bob B", .participants = {"B", "A"}});
    data.recipient({.id = "r6", .caseId = "case1", .versionId = "v4", .userId = "B", .sender = true, .read = true, .status = RecipientStatus::Added});
    data.recipient({.id = "r7", .caseId = "case1", .versionId = "v4", .userId = "A", .sender = false, .read = true, .status = RecipientStatus::CarriedOver});

    BXUser owner;
    owner.userId = "C";
    const Timestamp before = Timestamp::now();
    actAs("A");
    ASSERT_TRUE(await(db.changeOwnership(c, owner)));
    EXPECT_EQ(c.participants, QStringList({"C", "B", "A"}));

    // In a version the new owner is added at the end and nobody moves, so v1 reads A, B, C while
    // the case itself reads C, B, A.
    EXPECT_EQ(BXVersion::fromJson(*stored(DBServices::Versions, "v1"))->participants, QStringList({"A", "B", "C"}));
    EXPECT_EQ(BXVersion::fromJson(*stored(DBServices::Versions, "v2"))->participants, QStringList({"A", "C"}));
    EXPECT_EQ(BXVersion::fromJson(*stored(DBServices::Versions, "v3"))->participants, QStringList({"B"}));
    EXPECT_EQ(BXVersion::fromJson(*stored(DBServices::Versions, "v4"))->participants, QStringList({"B", "A", "C"}));

    const auto records = recordsWhere<BXVersionUser>(DBServices::VersionUsers, "userId", "C");
    ASSERT_EQ(records.size(), 3u) << "v1 and v4 got one each; v2 kept its own";
    int made = 0;
    for (const auto& r : records) {
        // r4 existed before the transfer and is already read, so it would fail the checks meant
        // for new records.
        if (r.id == "r4")
            continue;
        ++made;
        EXPECT_EQ(r.caseId, "case1");
        EXPECT_FALSE(r.sender);
        EXPECT_FALSE(r.read);
        // On v1 the status comes from r1, which is Added, and on v4 from r7, which is CarriedOver.
        // Giving new records one fixed status would fail on one of the two.
        EXPECT_EQ(r.status, r.versionId == "v1" ? RecipientStatus::Added : RecipientStatus::CarriedOver)
            << "the status of the old owner's record";
        EXPECT_EQ(r.orgStatus, r.status);
        // The time of receipt is that of the transfer, not a copy of the old owner's.
        EXPECT_LE(before, r.received);
    }
    EXPECT_EQ(made, 2);
    actAs("C");
    // One entry is returned for each unread record, so the two new records name the same case
    // twice. The record on v2 is read and adds nothing.
    EXPECT_EQ(await(db.getListOfunreadCases("C")), QStringList({"case1", "case1"}));
    EXPECT_EQ(recordsWhere<BXVersionUser>(DBServices::VersionUsers, "userId", "A").size(), 3u)
        << "the old owner keeps his records";
}

TEST_P(StoreOps, ChangeOwnershipRefusesWhatWouldCorruptTheCase)
{
    FaultyCloud faulty(cloud());
    DBServices service(faulty, clock());
    BXUser c;
    c.userId = "C";
    actAs("A");

    // A case without participants (a faulty peer's record) has no owner to replace.
    BXCase empty = data.caseOf({.id = "case1", .name = "Empty", .participants = {}});
    // The first participant is the owner, so an empty list has nobody to hand over from, and the
    // call must fail before it writes.
    EXPECT_FALSE(await(service.changeOwnership(empty, c)));
    // A transfer to the owner changes nothing.
    BXCase mine = data.caseOf({.id = "case2", .name = "Mine", .participants = {"C", "B"}});
    // A transfer to the present owner counts as a success, but it may not write anything. The
    // check after it covers the empty case as well, since both ran through the same faulty cloud.
    EXPECT_TRUE(await(service.changeOwnership(mine, c)));
    EXPECT_EQ(mine.participants, QStringList({"C", "B"}));
    EXPECT_TRUE(faulty.plan().writes().empty());

    // When the case cannot be stored, no version gets a record for an owner the case lacks.
    BXCase shared = data.caseOf({.id = "case3", .name = "Shared", .participants = {"A", "B"}});
    data.version({.id = "v1", .caseId = "case3", .author = "Ann A", .participants = {"A"}});
    data.recipient({.id = "r1", .caseId = "case3", .versionId = "v1", .userId = "A", .sender = true, .read = true, .status = RecipientStatus::Added});
    // Lets the first write of the transfer fail. The case is updated before its versions, so v1
    // must stay untouched.
    faulty.fail({StoreOp::Update, DBServices::Cases});
    Status failed = await(service.changeOwnership(shared, c));
    EXPECT_FALSE(failed);
    // The record passed in is already rearranged when the write fails and is not put back. After a
    // failure the caller's copy no longer matches the store.
    EXPECT_EQ(shared.participants, QStringList({"C", "B", "A"})) << "memory holds the new values";
    // The plan counts attempted writes, including the one that was made to fail. A second entry
    // would mean that the transfer went on to the versions.
    EXPECT_EQ(faulty.plan().writes().size(), 1u) << "only the failed case update was tried";
    ASSERT_EQ(logLines().size(), 1);
    EXPECT_TRUE(logLines()[0].startsWith("updateCaseName failed with Error: "));
    EXPECT_EQ(context(), QStringList({"caseId=case3"}));
}

TEST_P(StoreOps, FindManyCasesOwnedByUserListsOnlyCasesWhereTheUserIsFirst)
{
    data.caseOf({.id = "case1", .name = "Mine", .participants = {"u1", "u2"}});
    data.caseOf({.id = "case2", .name = "Theirs", .participants = {"u2", "u1"}});
    data.caseOf({.id = "case3", .name = "Also mine", .participants = {"u1"}, .open = false});
    data.caseOf({.id = "case4", .name = "Unrelated", .participants = {"u3"}});
    // Being a participant is not enough: u1 also stands in case2, but second, so that case belongs
    // to u2.
    const auto owned = await(db.findManyCasesOwnedByUser("u1"));
    ASSERT_EQ(owned.size(), 2u);
    EXPECT_EQ(owned[0].caseId, "case1");
    EXPECT_EQ(owned[1].caseId, "case3") << "archived cases count too";
    actAs("u2");
    EXPECT_EQ(await(db.findManyCasesOwnedByUser("u2")).size(), 1u);
    actAs("u1");

    // One case a faulty peer wrote with a flag stored as text hides only itself.
    patch(DBServices::Cases, "case1", {{"open", "yes"}});
    // Reading goes on past the unreadable record, so the result is shorter but not empty. A caller
    // sees the gap only in the log.
    const auto readable = await(db.findManyCasesOwnedByUser("u1"));
    ASSERT_EQ(readable.size(), 1u);
    EXPECT_EQ(readable[0].caseId, "case3");
    EXPECT_EQ(context(), QStringList({"user=u1"}));
    ASSERT_EQ(logLines().size(), 1);
    EXPECT_TRUE(logLines()[0].startsWith("findManyCasesOwnedByUser failed with Error: "));
    // The log line names the field that could not be read, which is what makes the broken record
    // possible to find.
    EXPECT_TRUE(logLines()[0].contains("open"));
}

// Deleting a case removes its versions, their records, the stored packages its sent versions
// own and the local folders, and nothing of another case.
TEST_P(StoreOps, DeleteCaseRemovesEverythingBelowIt)
{
    // The case is built to meet the different kinds of stored files: packages added in v1 and v2,
    // one carried on unchanged, a document without an extension, and a draft that has local files
    // only.
    data.caseOf({.id = "case1", .name = "Doomed", .participants = {"u1", "u2"}, .lastVersion = "v2"});
    data.version({.id = "v1", .caseId = "case1", .author = "Ann A", .participants = {"u1", "u2"}});
    data.recipient({.id = "r1", .caseId = "case1", .versionId = "v1", .userId = "u1", .sender = true, .read = true, .status = RecipientStatus::Added});
    data.recipient({.id = "r2", .caseId = "case1", .versionId = "v1", .userId = "u2", .sender = false, .read = false, .status = RecipientStatus::Added});
    data.document({.id = "d1", .caseId = "case1", .versionId = "v1", .name = "plan", .extension = "pdf", .status = DocumentStatus::Added, .size = 100, .reference = "Root/case1/v1/d1.pdf.encrypted"});
    data.version({.id = "v2", .caseId = "case1", .author = "Bob B", .participants = {"u2", "u1"}});
    data.recipient({.id = "r3", .caseId = "case1", .versionId = "v2", .userId = "u2", .sender = true, .read = true, .status = RecipientStatus::Added});
    // An unchanged document refers to the package that v1 stored. Two records thus name
    // d1.pdf.encrypted, and deleting both versions must still pass without a logged failure.
    data.document({.id = "d2", .caseId = "case1", .versionId = "v2", .name = "plan", .extension = "pdf", .status = DocumentStatus::Unchanged, .size = 100, .reference = "Root/case1/v1/d1.pdf.encrypted"});
    // The extension "-" means that the file has none, so its object is named d3.encrypted with no
    // further part in between.
    data.document({.id = "d3",
                   .caseId = "case1",
                   .versionId = "v2",
                   .name = "notes",
                   .extension = "-",
                   .status = DocumentStatus::Updated,
                   .orgStatus = DocumentStatus::Updated,
                   .size = 20,
                   .reference = "Root/case1/v2/d3.encrypted"});
    data.version({.id = "v3", .caseId = "case1", .author = "Ann A", .participants = {"u1"}, .draft = true}); // the draft
    // The draft's document has no reference, so there is no object to remove for it.
    data.document({.id = "d4", .caseId = "case1", .versionId = "v3", .name = "draft", .extension = "txt", .status = DocumentStatus::Added, .size = 5});
    addObject("Root/case1/v1/d1.pdf.encrypted");
    addObject("Root/case1/v2/d3.encrypted");
    // Local copies are write-protected; deleting them must still work.
    makeFile(appDirectory() + "/case1/v1/d1.pdf", true);
    makeFile(appDirectory() + "/case1/v3/d4.txt", true);

    // A second case with the same kinds of data, to show that the deletion is limited to the ids
    // of the first.
    data.caseOf({.id = "case2", .name = "Kept", .participants = {"u1"}, .lastVersion = "w1"});
    data.version({.id = "w1", .caseId = "case2", .author = "Ann A", .participants = {"u1"}});
    data.document({.id = "e1", .caseId = "case2", .versionId = "w1", .name = "kept", .extension = "pdf", .status = DocumentStatus::Added, .size = 1, .reference = "Root/case2/w1/e1.pdf.encrypted"});
    addObject("Root/case2/w1/e1.pdf.encrypted");
    makeFile(appDirectory() + "/case2/w1/e1.pdf", true);

    await(db.deleteCase("case1", appDirectory()));

    // deleteCase gives no result to check, so an empty log is the sign that no step failed.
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

TEST_P(StoreOps, DeleteCaseWithoutVersionsDeletesTheCaseAndItsFolder)
{
    data.caseOf({.id = "case1", .name = "Empty", .participants = {"u1"}});
    // There is no version to lead the deletion to this file, so the case folder has to be removed
    // as a whole.
    makeFile(appDirectory() + "/case1/leftover.txt", true);
    await(db.deleteCase("case1", appDirectory()));
    EXPECT_FALSE(stored(DBServices::Cases, "case1"));
    EXPECT_FALSE(QFileInfo::exists(appDirectory() + "/case1"));
    EXPECT_TRUE(QFileInfo::exists(appDirectory())) << "the application folder itself stays";
    EXPECT_TRUE(logLines().isEmpty());
}

// An unreadable version record would make the listing empty; deleting the case anyway would
// leave its versions and records behind without a case.
TEST_P(StoreOps, DeleteCaseStopsWhenItsVersionsCannotBeListed)
{
    data.caseOf({.id = "case1", .name = "Broken", .participants = {"u1"}});
    data.version({.id = "v1", .caseId = "case1", .author = "Ann A", .participants = {"u1"}});
    // Stores a number where the draft flag should be a boolean, which makes the version unreadable
    // while the record itself remains.
    patch(DBServices::Versions, "v1", {{"draft", 1}});
    await(db.deleteCase("case1", appDirectory()));
    // An empty listing because of an error must not be taken for a case without versions, as in
    // the test above, where the case is deleted. Here the case and the version both stay.
    EXPECT_TRUE(stored(DBServices::Cases, "case1"));
    EXPECT_TRUE(stored(DBServices::Versions, "v1"));
    // The listing adds its context first and deleteCase its own after it. The two spell the key
    // differently, "CaseId" and "caseId", and the comparison is exact.
    EXPECT_EQ(context(), QStringList({"CaseId=case1", "caseId=case1"}));
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith("findManyVersionsBycaseId failed with Error: "));
    EXPECT_TRUE(lines[1].startsWith("deleteCase failed with Error: "));
}

// Ids come from records anyone can write; none may lead a deletion out of the application
// folder, and a link in the place of a case folder is removed as a link only.
TEST_P(StoreOps, DeleteCaseNeverTouchesAnythingOutsideTheApplicationFolder)
{
    QTemporaryDir outside;
    makeFile(outside.path() + "/precious/file.txt", true);
    // Joined to the application folder, this id leads exactly to the outside folder, so a deletion
    // that only glued the two together would hit the file there.
    const QString relative = QDir(appDirectory()).relativeFilePath(outside.path() + "/precious");
    // The empty id would stand for the application folder itself and ".." for its parent, while
    // "a/b" names a folder one level too deep. An id has to be a single plain folder name.
    for (const QString& badId : {relative, QString("../precious"), QString(""), QString("a/b"), QString("..")}) {
        data.caseOf({.id = "good", .name = "Good", .participants = {"u1"}});
        await(db.deleteCase(badId, appDirectory()));
    }
    EXPECT_TRUE(QFileInfo::exists(outside.path() + "/precious/file.txt"));
    EXPECT_TRUE(stored(DBServices::Cases, "good"));
    // One line for each of the five ids: a bad id is refused as an invalid argument, and not
    // silently passed over.
    EXPECT_EQ(logLines().size(), 5);
    for (const auto& line : logLines())
        EXPECT_TRUE(line.startsWith("deleteCase failed with Error: [invalid-argument]")) << line.toStdString();

    data.caseOf({.id = "linked", .name = "Linked", .participants = {"u1"}});
    // The id "linked" is a proper name and passes the check on ids, so here the link itself must
    // be recognised. Following it would delete the outside file.
    ASSERT_TRUE(QFile::link(outside.path() + "/precious", appDirectory() + "/linked"));
    await(db.deleteCase("linked", appDirectory()));
    EXPECT_FALSE(stored(DBServices::Cases, "linked"));
    // Asks about the link and not its target; exists() would follow the link and say nothing about
    // whether it is still there.
    EXPECT_FALSE(QFileInfo(appDirectory() + "/linked").isSymLink());
    EXPECT_TRUE(QFileInfo::exists(outside.path() + "/precious/file.txt"));

    // An application folder that is not an absolute path would put the folders below the
    // working directory.
    data.caseOf({.id = "relative", .name = "Relative", .participants = {"u1"}});
    // The id is fine here and the folder is at fault. The case record must stay too, so the folder
    // has to be checked before anything is deleted from the store.
    await(db.deleteCase("relative", "documents"));
    EXPECT_TRUE(stored(DBServices::Cases, "relative"));
}

TEST_P(StoreOps, CaseInfoAddsTheSizesOfItsVersions)
{
    data.caseOf({.id = "case1", .name = "Sized", .participants = {"u1"}});
    // A case without versions has size 0 and is not an error.
    EXPECT_EQ(await(db.getCaseInfo("case1")), CaseInfo{0}) << "no versions";
    data.version({.id = "v1", .caseId = "case1", .author = "Ann A", .participants = {"u1"}});
    data.document({.id = "d1", .caseId = "case1", .versionId = "v1", .name = "a", .extension = "pdf", .status = DocumentStatus::Added, .size = 100});
    data.document({.id = "d2", .caseId = "case1", .versionId = "v1", .name = "b", .extension = "pdf", .status = DocumentStatus::Removed, .size = 7});
    data.version({.id = "v2", .caseId = "case1", .author = "Ann A", .participants = {"u1"}});
    data.document({.id = "d3", .caseId = "case1", .versionId = "v2", .name = "a", .extension = "pdf", .status = DocumentStatus::Unchanged, .size = 100});
    data.document({.id = "d4", .caseId = "case1", .versionId = "v2", .name = "c", .extension = "pdf", .status = DocumentStatus::Updated, .orgStatus = DocumentStatus::Updated, .size = 30});
    // The four sizes add up to 237. The result leaves out the 7 of the removed document and counts
    // the 100 of the file that both versions have only once: 100 + 30 = 130.
    EXPECT_EQ(await(db.getCaseInfo("case1")), CaseInfo{130});
}

// Renaming and archiving act on a case row the user may have found by an earlier search: they
// write their own key only, so a participant added since that read (a recipient of a send, a
// new owner) stays.
TEST_P(StoreOps, RenameAndArchiveWriteOnlyTheirOwnKey)
{
    // Stands for a copy read earlier. The patch below changes the stored participants afterwards,
    // so seen still lists u1 alone, and writing it back whole would drop u2 and u3.
    const BXCase seen = data.caseOf({.id = "case1", .name = "Old name", .participants = {"u1"}});
    patch(DBServices::Cases, "case1", {{"participants", Value::textList({"u2", "u3", "u1"})}});

    // Takes only the id and the new value, so nothing else from the older copy can reach the
    // store.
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

    // An update of a case that does not exist is reported as not found, so a rename of a case
    // deleted in the meantime shows in the log. Neither call returns an error here.
    await(db.renameCase("nosuchcase", "Name"));
    await(db.setCaseOpen("nosuchcase", false));
    EXPECT_EQ(context(), QStringList({"caseId=nosuchcase", "caseId=nosuchcase"}));
    ASSERT_EQ(logLines().size(), 2);
    for (const QString& line : logLines())
        EXPECT_TRUE(line.startsWith("updateCaseName failed with Error: [not-found]")) << line.toStdString();
}

// Another process adds participants to a case one by one while this one transfers the case
// again and again; every participant either side added is in the stored list at the end.
TEST_F(LocalStoreOps, ParticipantChangesOfTwoProcessesAtOnceLoseNothing)
{
    BXCase theCase = data.caseOf({.id = "case1", .name = "Busy", .participants = {"owner"}});
    QProcess peer;
    // The peer appends peer_0 to peer_149 to the same participants list that the transfers
    // rewrite.
    peer.start(helperProgram("brixel_store_writer"),
               {temp.folder(), "join", DBServices::Cases, "case1", "participants", "peer", "150"});
    ASSERT_TRUE(peer.waitForStarted());
    QStringList owners{"owner"};
    // Makes at least ten transfers and continues until the peer has ended, so the two overlap
    // however fast either side is.
    for (int i = 0; i < 10 || peer.state() != QProcess::NotRunning; ++i) {
        BXUser next;
        next.userId = QStringLiteral("owner%1").arg(i);
        // theCase is never read again from the store, so it need not know what the peer has added.
        // The transfer must therefore work on the list as it is stored at that moment, or those
        // additions would be overwritten.
        Status moved = await(db.changeOwnership(theCase, next));
        ASSERT_TRUE(moved) << moved.error().text().toStdString();
        owners << next.userId;
        // A limit for the loop, so that a peer that hangs fails the test instead of keeping it
        // running for ever.
        ASSERT_LT(i, 100000) << "the other process does not end";
    }
    // waitForFinished returns false for a process that has already ended, so the state is asked
    // first.
    ASSERT_TRUE(peer.state() == QProcess::NotRunning || peer.waitForFinished(600000));
    ASSERT_EQ(peer.exitCode(), 0) << peer.readAllStandardError().toStdString();

    const auto back = BXCase::fromJson(*stored(DBServices::Cases, "case1"));
    ASSERT_TRUE(back);
    // The order among the others depends on timing, but the last transfer must have left its new
    // owner in front.
    EXPECT_EQ(back->participants.front(), owners.back());
    QStringList expected = owners;
    for (int i = 0; i < 150; ++i)
        expected << QStringLiteral("peer_%1").arg(i);
    QStringList participants = back->participants;
    // Sorted for the same reason. A participant that is missing or stored twice makes the lists
    // differ, and former owners must still be in it.
    participants.sort();
    expected.sort();
    EXPECT_EQ(participants, expected);
    EXPECT_TRUE(logLines().isEmpty());
}

// Supplies the back ends for the TEST_P cases above, which have no parameter to run with
// otherwise. The test of two processes is a TEST_F on LocalStoreOps and does not depend on this
// line.
BRIXEL_ON_EVERY_BACKEND(StoreOps);
