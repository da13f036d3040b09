// Version operations against a real local cloud: what a new draft carries over, deleting a
// version with its packages and folder, and the version figures and details.
#include "OpsFixture.h"

#include "tests/support/FaultyStore.h"

#include <QDir>
#include <QFile>

#include <algorithm>

using namespace bx;
using namespace bx::test;

// A case that was never sent has "-" as its lastVersion, so there is nothing to carry over: the
// draft starts with one recipient record, for its author, and no documents.
TEST_P(StoreOps, FirstVersionGetsExactlyTheAuthorsRecordAndNoDocuments)
{
    BXCase c = data.caseOf({.id = "case1", .name = "New case", .participants = {"u1"}});
    // Taken before the call, so that the draft's time can be checked as not earlier without
    // knowing it exactly.
    const Timestamp before = Timestamp::now();
    ASSERT_TRUE(await(db.newVersion("u1", "Ann  Lee", c)));
    // newVersion does not wait for the recipient records it starts. Without this step the reads
    // below would race with those writes.
    settle();

    auto lockedCase = BXCase::fromJson(*stored(DBServices::Cases, "case1"));
    EXPECT_TRUE(lockedCase->locked);
    EXPECT_EQ(lockedCase->lockOwner, "Ann  Lee");
    EXPECT_EQ(lockedCase->lastVersion, "-") << "only sending changes lastVersion";

    const auto versions = recordsWhere<BXVersion>(DBServices::Versions, "caseId", "case1");
    ASSERT_EQ(versions.size(), 1u);
    const BXVersion& v = versions[0];
    EXPECT_EQ(v.versionId.size(), 20);
    EXPECT_EQ(v.name, "Ann  Lee");
    // The name is split at each blank and the empty part between the two blanks is kept, so "Ann
    // Lee" gives three keywords and not two.
    EXPECT_EQ(v.keywords, QStringList({"Ann", "", "Lee"}));
    EXPECT_EQ(v.note, "");
    EXPECT_TRUE(v.draft);
    // A draft belongs to its author alone, whoever else takes part in the case.
    EXPECT_EQ(v.participants, QStringList({"u1"}));
    EXPECT_LE(before, v.published);

    const auto recipients = recordsWhere<BXVersionUser>(DBServices::VersionUsers, "versionId", v.versionId);
    ASSERT_EQ(recipients.size(), 1u);
    EXPECT_EQ(recipients[0].userId, "u1");
    EXPECT_EQ(recipients[0].caseId, "case1");
    EXPECT_TRUE(recipients[0].sender);
    EXPECT_TRUE(recipients[0].read);
    EXPECT_EQ(recipients[0].status, RecipientStatus::Added);
    EXPECT_EQ(recipients[0].orgStatus, RecipientStatus::Added);
    EXPECT_TRUE(storedWhere(DBServices::VersionDocuments, "versionId", v.versionId).empty());
    EXPECT_TRUE(logLines().isEmpty());
}

// A later draft carries over the last sent version's non-removed recipients and documents.
TEST_P(StoreOps, LaterVersionCarriesOverRecipientsAndDocuments)
{
    BXCase c = data.caseOf({.id = "case1", .name = "Ongoing", .participants = {"u1", "u2", "u3", "u4"}, .lastVersion = "v1"});
    data.version({.id = "v1", .caseId = "case1", .author = "Ann A", .participants = {"u1", "u2", "u3", "u4"}});
    // The four recipients cover the cases that matter: the old sender, one who has not read the
    // version, one removed, and one who was carried over already.
    data.recipient({.id = "r1", .caseId = "case1", .versionId = "v1", .userId = "u1", .sender = true, .read = true, .status = RecipientStatus::Added});
    data.recipient({.id = "r2", .caseId = "case1", .versionId = "v1", .userId = "u2", .sender = false, .read = false, .status = RecipientStatus::Added});
    data.recipient({.id = "r3", .caseId = "case1", .versionId = "v1", .userId = "u3", .sender = false, .read = false, .status = RecipientStatus::Removed});
    data.recipient({.id = "r4", .caseId = "case1", .versionId = "v1", .userId = "u4", .sender = false, .read = true, .status = RecipientStatus::CarriedOver});
    // A change time down to the microsecond, which the carried copies keep.
    const Timestamp changed = Timestamp::fromMicros(1709000000123456);
    const auto kept1 = data.document(
        {.id = "d1", .caseId = "case1", .versionId = "v1", .name = "plan", .extension = "pdf", .status = DocumentStatus::Added, .size = 100, .reference = "Root/case1/v1/d1.pdf.encrypted", .lastUpdated = changed});
    data.document({.id = "d2", .caseId = "case1", .versionId = "v1", .name = "gone", .extension = "txt", .status = DocumentStatus::Removed, .size = 5, .reference = "Root/case0/v0/x.txt.encrypted"});
    auto kept2 = data.document(
        {.id = "d3", .caseId = "case1", .versionId = "v1", .name = "table", .extension = "-", .status = DocumentStatus::Unchanged, .size = 70, .reference = "Root/case1/v0/d0.encrypted", .lastUpdated = changed});
    // d3 was itself carried over, so its origin names d0 and its package lies in the folder of v0.
    // The draft has to hand on d0 and that package; starting afresh from d3 would break the link
    // to the first record.
    kept2.origin = "d0";
    put(DBServices::VersionDocuments, "d3", kept2.toJson());
    data.version({.id = "v0", .caseId = "case1", .author = "Ann A", .participants = {"u1"}}); // an older version: nothing of it is carried

    const Timestamp before = Timestamp::now();
    // The author of the draft is not the sender of v1, so the sender flag has to move from u1 to
    // u2 and cannot simply be copied.
    actAs("u2");
    ASSERT_TRUE(await(db.newVersion("u2", "Bob B", c)));
    settle();

    // v0 and v1 are not drafts, so this finds the new version without knowing its generated id.
    auto versions = recordsWhere<BXVersion>(DBServices::Versions, "draft", true);
    ASSERT_EQ(versions.size(), 1u);
    const QString draftId = versions[0].versionId;
    EXPECT_EQ(versions[0].participants, QStringList({"u2"}));

    auto recipients = recordsWhere<BXVersionUser>(DBServices::VersionUsers, "versionId", draftId);
    // Sorted by user because the test does not rely on the order in which the store returns
    // records; the index then fits the list of users below.
    std::sort(recipients.begin(), recipients.end(), [](auto& a, auto& b) { return a.userId < b.userId; });
    ASSERT_EQ(recipients.size(), 3u) << "u3 was removed from v1";
    const char* users[] = {"u1", "u2", "u4"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(recipients[i].userId, users[i]);
        EXPECT_EQ(recipients[i].caseId, "case1");
        EXPECT_EQ(recipients[i].sender, recipients[i].userId == "u2") << "the sender flag only on the author";
        // Also true for u2, whose record in v1 was unread: the flag is set anew and not copied.
        EXPECT_TRUE(recipients[i].read);
        // Holds for the author too, who was on v1. An author who was not gets the status Added
        // instead, as the next test shows.
        EXPECT_EQ(recipients[i].status, RecipientStatus::CarriedOver);
        EXPECT_EQ(recipients[i].orgStatus, RecipientStatus::CarriedOver);
    }

    auto documents = recordsWhere<BXVersionDocument>(DBServices::VersionDocuments, "versionId", draftId);
    // "plan" sorts before "table", so index 0 is the copy of d1 and index 1 the copy of d3.
    std::sort(documents.begin(), documents.end(), [](auto& a, auto& b) { return a.name < b.name; });
    ASSERT_EQ(documents.size(), 2u) << "the removed document stays behind";
    for (std::size_t i = 0; i < 2; ++i) {
        const BXVersionDocument& carried = documents[i];
        const BXVersionDocument& old = i == 0 ? kept1 : kept2;
        EXPECT_NE(carried.versionDocumentId, old.versionDocumentId);
        EXPECT_EQ(carried.versionDocumentId.size(), 20);
        EXPECT_EQ(carried.caseId, "case1");
        EXPECT_EQ(carried.name, old.name);
        EXPECT_EQ(carried.extension, old.extension);
        EXPECT_EQ(carried.reference, old.reference) << "the package is shared, not copied";
        EXPECT_EQ(carried.size, old.size);
        // The change time stays that of the old record to the microsecond, while the creation time
        // below is that of the draft.
        EXPECT_EQ(carried.lastUpdated, old.lastUpdated);
        EXPECT_EQ(carried.origin, old.origin);
        EXPECT_LE(before, carried.created);
        EXPECT_EQ(carried.status, DocumentStatus::Unchanged);
        EXPECT_EQ(carried.orgStatus, DocumentStatus::Unchanged);
    }
    EXPECT_TRUE(logLines().isEmpty());
}

// Without a sender record a draft can never be sent, and its case stays locked: an author who
// was removed from the last version, or never on it, is added to the draft as its sender.
TEST_P(StoreOps, AuthorWhoWasNoRecipientOfTheLastVersionGetsASenderRecord)
{
    BXCase c = data.caseOf({.id = "case1", .name = "Ongoing", .participants = {"u1", "u2", "u3"}, .lastVersion = "v1"});
    // u2 is on v1 but removed, and u3 is not on it at all; the two rounds below take one of them
    // each as the author.
    data.version({.id = "v1", .caseId = "case1", .author = "Ann A", .participants = {"u1", "u2"}});
    data.recipient({.id = "r1", .caseId = "case1", .versionId = "v1", .userId = "u1", .sender = true, .read = true, .status = RecipientStatus::Added});
    data.recipient({.id = "r2", .caseId = "case1", .versionId = "v1", .userId = "u2", .sender = false, .read = true, .status = RecipientStatus::Removed});
    for (const char* author : {"u2", "u3"}) {
        SCOPED_TRACE(author);
        actAs(author);
        // The same case record is passed in both rounds although the stored case has been locked
        // and unlocked since.
        ASSERT_TRUE(await(db.newVersion(author, "Bob B", c)));
        settle();
        const auto drafts = recordsWhere<BXVersion>(DBServices::Versions, "draft", true);
        ASSERT_EQ(drafts.size(), 1u);
        auto recipients = recordsWhere<BXVersionUser>(DBServices::VersionUsers, "versionId", drafts[0].versionId);
        // "u1" sorts before both "u2" and "u3", so the author is at index 1 in either round.
        std::sort(recipients.begin(), recipients.end(), [](auto& a, auto& b) { return a.userId < b.userId; });
        ASSERT_EQ(recipients.size(), 2u);
        EXPECT_EQ(recipients[0].userId, "u1");
        EXPECT_FALSE(recipients[0].sender);
        EXPECT_EQ(recipients[0].status, RecipientStatus::CarriedOver);
        EXPECT_EQ(recipients[1].userId, author);
        EXPECT_TRUE(recipients[1].sender);
        EXPECT_TRUE(recipients[1].read);
        // Added and not CarriedOver, as v1 has no record of this author that could be carried
        // over.
        EXPECT_EQ(recipients[1].status, RecipientStatus::Added);
        EXPECT_EQ(recipients[1].orgStatus, RecipientStatus::Added);
        // Removes the draft and unlocks the case. Without it the second round would be refused
        // because of the lock.
        await(db.deleteVersion("case1", drafts[0], appDirectory()));
    }
    EXPECT_TRUE(logLines().isEmpty());
}

// The caller's case record may be older than the stored case: a draft started meanwhile by
// someone else wins (no second draft), and a version sent meanwhile is the one carried over.
TEST_P(StoreOps, NewVersionWorksFromTheCaseAsStored)
{
    // Kept unchanged for both calls below: this record says unlocked and names no last version,
    // while the stored case moves on.
    const BXCase seen = data.caseOf({.id = "case1", .name = "Ongoing", .participants = {"u1", "u2"}});
    patch(DBServices::Cases, "case1", {{"locked", true}, {"lockOwner", "Bob B"}});
    EXPECT_FALSE(await(db.newVersion("u1", "Ann A", seen)));
    // Waits even though the call was refused, so that a recipient record started by mistake would
    // be there to be counted.
    settle();
    EXPECT_EQ(count(DBServices::Versions), 0);
    EXPECT_EQ(count(DBServices::VersionUsers), 0);
    EXPECT_EQ(BXCase::fromJson(*stored(DBServices::Cases, "case1"))->lockOwner, "Bob B");
    ASSERT_EQ(logLines().size(), 1);
    EXPECT_TRUE(logLines()[0].startsWith("newVersion failed with Error: [locked] the case is locked by Bob B"))
        << logLines()[0].toStdString();

    // Now the case looks as it does after Bob has sent his version: unlocked, with v1 as the last
    // one. The record passed in still knows nothing of v1.
    patch(DBServices::Cases, "case1", {{"locked", false}, {"lastVersion", "v1"}});
    data.version({.id = "v1", .caseId = "case1", .author = "Bob B", .participants = {"u2", "u1"}});
    data.recipient({.id = "r1", .caseId = "case1", .versionId = "v1", .userId = "u2", .sender = true, .read = true, .status = RecipientStatus::Added});
    data.recipient({.id = "r2", .caseId = "case1", .versionId = "v1", .userId = "u1", .sender = false, .read = false, .status = RecipientStatus::Added});
    data.document({.id = "d1", .caseId = "case1", .versionId = "v1", .name = "plan", .extension = "pdf", .status = DocumentStatus::Added, .size = 10, .reference = "Root/case1/v1/d1.pdf.encrypted"});
    ASSERT_TRUE(await(db.newVersion("u1", "Ann A", seen)));
    settle();
    const auto drafts = recordsWhere<BXVersion>(DBServices::Versions, "draft", true);
    ASSERT_EQ(drafts.size(), 1u);
    const auto recipients = recordsWhere<BXVersionUser>(DBServices::VersionUsers, "versionId", drafts[0].versionId);
    // Working from the record passed in would give one recipient and no document; the stored case
    // leads to v1 and so to two recipients and one document.
    EXPECT_EQ(recipients.size(), 2u);
    const auto documents = recordsWhere<BXVersionDocument>(DBServices::VersionDocuments, "versionId", drafts[0].versionId);
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_EQ(documents[0].origin, "d1");
    const auto back = BXCase::fromJson(*stored(DBServices::Cases, "case1"));
    EXPECT_TRUE(back->locked);
    EXPECT_EQ(back->lockOwner, "Ann A");
    // Still the one line of the refused call; the second call adds none.
    EXPECT_EQ(logLines().size(), 1);
}

// A faulty peer's record in the last version must not yield a draft that silently lacks what
// should have been carried over: nothing is written and the workspace hears false.
TEST_P(StoreOps, NewVersionWritesNothingWhenTheLastVersionCannotBeRead)
{
    BXCase c = data.caseOf({.id = "case1", .name = "Ongoing", .participants = {"u1"}, .lastVersion = "v1"});
    data.version({.id = "v1", .caseId = "case1", .author = "Ann A", .participants = {"u1"}});
    data.recipient({.id = "r1", .caseId = "case1", .versionId = "v1", .userId = "u1", .sender = true, .read = true, .status = RecipientStatus::Added});
    data.document({.id = "d1", .caseId = "case1", .versionId = "v1", .name = "plan", .extension = "pdf", .status = DocumentStatus::Added, .size = 10});
    // One fault for each kind of record that is carried over: a status stored as text, and a
    // sender flag without a usable value.
    const struct
    {
        const char* collection;
        const char* id;
        Document damage;
    } faults[] = {
        {"versiondocuments", "d1", {{"status", "1"}}},
        {"versionusers", "r1", {{"sender", Value()}}},
    };
    for (const auto& f : faults) {
        // The intact record is put back at the end of each round, so the second round fails on the
        // recipient alone and not on the document damaged before.
        auto original = stored(f.collection, f.id);
        patch(f.collection, f.id, f.damage);
        EXPECT_FALSE(await(db.newVersion("u1", "Ann A", c))) << f.collection;
        settle();
        put(f.collection, f.id, *original);
    }
    // The counts are those of v1 itself. Together with the unlocked case below they show that the
    // last version is read in full before the lock or the first record is written.
    EXPECT_EQ(count(DBServices::Versions), 1);
    EXPECT_EQ(count(DBServices::VersionUsers), 1);
    EXPECT_EQ(count(DBServices::VersionDocuments), 1);
    EXPECT_FALSE(BXCase::fromJson(*stored(DBServices::Cases, "case1"))->locked);
    const auto lines = logLines();
    // Two lines for each round: first the read that failed, then newVersion, which passes the
    // failure on.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[0].startsWith("findManyVersionDocuments failed with Error: "));
    EXPECT_TRUE(lines[1].startsWith("newVersion failed with Error: "));
    EXPECT_TRUE(lines[2].startsWith("findManyVersionUsersByVersion failed with Error: "));
    EXPECT_TRUE(lines[3].startsWith("newVersion failed with Error: "));
    // Only the first round is compared: the version id comes from the failed read, the other three
    // entries from newVersion.
    EXPECT_EQ(context().mid(0, 4), QStringList({"versionId=v1", "user=u1", "caseId=case1", "case name=Ongoing"}));
}

// A store failure after the draft was written: what was written stays, the result is false,
// and a failing recipient record (started without waiting) does not change the result.
TEST_P(StoreOps, NewVersionFailuresAfterWritingKeepWhatWasWritten)
{
    // The service under test writes through the faulty cloud, while the records are made and
    // checked in the real one, so the faults cannot disturb the checks.
    FaultyCloud faulty(cloud());
    DBServices service(faulty, clock());
    BXCase c = data.caseOf({.id = "case1", .name = "Ongoing", .participants = {"u1"}, .lastVersion = "v1"});
    data.version({.id = "v1", .caseId = "case1", .author = "Ann A", .participants = {"u1"}});
    data.recipient({.id = "r1", .caseId = "case1", .versionId = "v1", .userId = "u1", .sender = true, .read = true, .status = RecipientStatus::Added});
    data.document({.id = "d1", .caseId = "case1", .versionId = "v1", .name = "one", .extension = "pdf", .status = DocumentStatus::Added, .size = 10});
    data.document({.id = "d2", .caseId = "case1", .versionId = "v1", .name = "two", .extension = "pdf", .status = DocumentStatus::Added, .size = 10});

    // The two faults differ: writes of recipient records fail from the first one on, while for
    // documents the 1 lets one write through and the next one fails.
    faulty.fail({StoreOp::Set, DBServices::VersionUsers});
    faulty.fail({StoreOp::Set, DBServices::VersionDocuments, {}, 1});
    EXPECT_FALSE(await(service.newVersion("u1", "Ann A", c)));
    // The recipient write of this service may still be running when newVersion returns. Its
    // outcome has to be in before the records and log lines are counted.
    EXPECT_TRUE(waitUntil([&] { return service.detachedTasksRunning() == 0; }));

    EXPECT_TRUE(BXCase::fromJson(*stored(DBServices::Cases, "case1"))->locked) << "the lock stays";
    // v1 and the draft. Likewise the three documents below are d1, d2 and one carried copy, and
    // the one recipient record is r1.
    EXPECT_EQ(count(DBServices::Versions), 2);
    EXPECT_EQ(count(DBServices::VersionDocuments), 3) << "the first carried document was written";
    EXPECT_EQ(count(DBServices::VersionUsers), 1);
    QStringList lines = logLines();
    // The detached recipient write and the document write can fail in either order. After sorting,
    // "newVersion failed" comes before "newVersionUser failed", as a blank sorts before a letter.
    lines.sort();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith("newVersion failed with Error: [unavailable] injected fault, "));
    EXPECT_TRUE(lines[1].startsWith("newVersionUser failed with Error: [unavailable] injected fault, "));
}

// The record passed in differs from the stored one in four fields, but just the note and the
// participants may reach the store. If the draft flag went along, attaching a note could turn a
// draft into a sent version.
TEST_P(StoreOps, UpdateVersionStoresOnlyNoteAndParticipants)
{
    data.caseOf({.id = "case1", .name = "Case", .participants = {"u1", "u2"}});
    BXVersion v = data.version({.id = "v1", .caseId = "case1", .author = "Ann A", .participants = {"u1"}, .draft = true});
    v.note = "Please check page 3";
    v.participants = {"u1", "u2"};
    v.draft = false;
    v.name = "Someone Else";
    await(db.updateVersion(v));
    auto back = BXVersion::fromJson(*stored(DBServices::Versions, "v1"));
    EXPECT_EQ(back->note, "Please check page 3");
    EXPECT_EQ(back->participants, QStringList({"u1", "u2"}));
    EXPECT_TRUE(back->draft);
    EXPECT_EQ(back->name, "Ann A");

    // A note attached from a record read before an ownership transfer added the new owner
    // keeps the new owner.
    patch(DBServices::Versions, "v1", {{"participants", Value::textList({"u1", "u2", "u9"})}});
    // The record still lists u1 and u2 only, so writing its list as it is would drop u9. The
    // participants are added to the stored ones and do not replace them.
    v.note = "Page 4 too";
    await(db.updateVersion(v));
    back = BXVersion::fromJson(*stored(DBServices::Versions, "v1"));
    EXPECT_EQ(back->note, "Page 4 too");
    EXPECT_EQ(back->participants, QStringList({"u1", "u2", "u9"}));

    // A missing version is logged and not created. updateVersion gives the test no result to
    // check, so the log is where the failure shows.
    v.versionId = "missing";
    await(db.updateVersion(v));
    EXPECT_EQ(context(), QStringList({"versionId=missing"}));
    ASSERT_EQ(logLines().size(), 1);
    EXPECT_TRUE(logLines()[0].startsWith("updateVersion failed with Error: "));
}

// Only status 1 and 2 records of a sent version own their package; a draft owns none yet, and
// a carried-over record (status 4) shares the package of an earlier version.
TEST_P(StoreOps, DeleteVersionRemovesOnlyThePackagesTheVersionOwns)
{
    // The same records are built for a sent version and for a draft. The version id is part of the
    // record ids, so the rounds do not get in each other's way.
    for (bool draft : {false, true}) {
        const QString v = draft ? "vdraft" : "vsent";
        const QString prefix = "Root/case1/" + v + "/";
        data.caseOf({.id = "case1", .name = "Ongoing", .participants = {"u1"}, .lastVersion = "v0"});
        // Locked in both rounds, so that the unlocking checked at the end is the work of
        // deleteVersion.
        patch(DBServices::Cases, "case1", {{"locked", true}, {"lockOwner", "Ann A"}});
        BXVersion version = data.version({.id = v, .caseId = "case1", .author = "Ann A", .participants = {"u1"}, .draft = draft});
        data.recipient({.id = v + "r1", .caseId = "case1", .versionId = v, .userId = "u1", .sender = true, .read = true, .status = RecipientStatus::Added});
        data.recipient({.id = v + "r2", .caseId = "case1", .versionId = v, .userId = "u2", .sender = false, .read = false, .status = RecipientStatus::Removed});
        data.document({.id = v + "d1", .caseId = "case1", .versionId = v, .name = "added", .extension = "pdf", .status = DocumentStatus::Added, .size = 1, .reference = prefix + v + "d1.pdf.encrypted"});
        data.document({.id = v + "d2",
                       .caseId = "case1",
                       .versionId = v,
                       .name = "updated",
                       .extension = "-",
                       .status = DocumentStatus::Updated,
                       .orgStatus = DocumentStatus::Updated,
                       .size = 1,
                       .reference = prefix + v + "d2.encrypted"});
        // The reference lies in the version's own folder, yet the package must stay: the status
        // decides on ownership, not the path alone.
        data.document({.id = v + "d3", .caseId = "case1", .versionId = v, .name = "removed", .extension = "pdf", .status = DocumentStatus::Removed, .size = 1, .reference = prefix + v + "d3.pdf.encrypted"});
        data.document({.id = v + "d4", .caseId = "case1", .versionId = v, .name = "carried", .extension = "pdf", .status = DocumentStatus::Unchanged, .size = 1, .reference = "Root/case1/v0/d0.pdf.encrypted"});
        // Each referenced package really exists beforehand, so one that is still there afterwards
        // was spared, and one that is gone was deleted.
        for (const QString& object : {prefix + v + "d1.pdf.encrypted", prefix + v + "d2.encrypted",
                                      prefix + v + "d3.pdf.encrypted", QString("Root/case1/v0/d0.pdf.encrypted")})
            addObject(object);
        makeFile(appDirectory() + "/case1/" + v + "/" + v + "d1.pdf");

        await(db.deleteVersion("case1", version, appDirectory()));

        EXPECT_TRUE(logLines().isEmpty()) << logLines().join("\n").toStdString();
        EXPECT_FALSE(stored(DBServices::Versions, v));
        EXPECT_TRUE(storedWhere(DBServices::VersionUsers, "versionId", v).empty());
        EXPECT_TRUE(storedWhere(DBServices::VersionDocuments, "versionId", v).empty());
        // Exists exactly when the version is a draft: in the sent round d1 and d2 lose their
        // packages, in the draft round both stay.
        EXPECT_EQ(objectExists(prefix + v + "d1.pdf.encrypted"), draft);
        EXPECT_EQ(objectExists(prefix + v + "d2.encrypted"), draft);
        EXPECT_TRUE(objectExists(prefix + v + "d3.pdf.encrypted")) << "a removed record owns no package";
        EXPECT_TRUE(objectExists("Root/case1/v0/d0.pdf.encrypted")) << "an earlier version's package";
        EXPECT_FALSE(QFileInfo::exists(appDirectory() + "/case1/" + v));
        EXPECT_TRUE(QFileInfo::exists(appDirectory() + "/case1")) << "the case folder stays";
        auto after = BXCase::fromJson(*stored(DBServices::Cases, "case1"));
        EXPECT_FALSE(after->locked);
        EXPECT_EQ(after->lastVersion, "v0") << "lastVersion is not changed";
    }
}

// Three calls, each with a different reason to be refused. The records and packages are checked
// once at the end, so a deletion begun by one of the calls would show there.
TEST_P(StoreOps, DeleteVersionChecksEverythingBeforeDeletingAnything)
{
    data.caseOf({.id = "case1", .name = "Ongoing", .participants = {"u1"}, .lastVersion = "v1"});
    BXVersion version = data.version({.id = "v1", .caseId = "case1", .author = "Ann A", .participants = {"u1"}});
    data.recipient({.id = "r1", .caseId = "case1", .versionId = "v1", .userId = "u1", .sender = true, .read = true, .status = RecipientStatus::Added});
    data.document({.id = "d1", .caseId = "case1", .versionId = "v1", .name = "mine", .extension = "pdf", .status = DocumentStatus::Added, .size = 1, .reference = "Root/case1/v1/d1.pdf.encrypted"});
    // d1 could be deleted by itself, but this record in the same version stops the whole call, so
    // the package of d1 has to survive as well.
    data.document({.id = "d2", .caseId = "case1", .versionId = "v1", .name = "theirs", .extension = "pdf", .status = DocumentStatus::Added, .size = 1, .reference = "Root/case2/w1/e1.pdf.encrypted"});
    addObject("Root/case1/v1/d1.pdf.encrypted");
    addObject("Root/case2/w1/e1.pdf.encrypted");

    // A reference into another version's storage folder: that package is not this version's.
    await(db.deleteVersion("case1", version, appDirectory()));
    // An unreadable recipient record.
    patch(DBServices::VersionDocuments, "d2", {{"reference", "Root/case1/v1/d2.pdf.encrypted"}});
    // d2 has been given a reference in the version's own folder first, so the recipient's status
    // is the one thing left to stop the second call.
    patch(DBServices::VersionUsers, "r1", {{"status", "4"}});
    await(db.deleteVersion("case1", version, appDirectory()));
    // An id that is no generated id.
    version.versionId = "../v1";
    // As part of a path, "case1/../v1" would name a folder beside the case folder, so the id is
    // refused before it is used.
    await(db.deleteVersion("case1", version, appDirectory()));

    EXPECT_TRUE(stored(DBServices::Versions, "v1"));
    EXPECT_TRUE(stored(DBServices::VersionUsers, "r1"));
    EXPECT_EQ(storedWhere(DBServices::VersionDocuments, "versionId", "v1").size(), 2u);
    EXPECT_TRUE(objectExists("Root/case1/v1/d1.pdf.encrypted"));
    EXPECT_TRUE(objectExists("Root/case2/w1/e1.pdf.encrypted"));
    const auto lines = logLines();
    // One line for the foreign reference, two for the unreadable recipient (the read and then
    // deleteVersion), one for the id.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[0].startsWith("deleteVersion failed with Error: [invalid-argument] refusing to delete \"Root/case2/w1/e1.pdf.encrypted\""))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith("findManyVersionUsersByVersion failed with Error: "));
    EXPECT_TRUE(lines[2].startsWith("deleteVersion failed with Error: "));
    EXPECT_TRUE(lines[3].startsWith("deleteVersion failed with Error: [invalid-argument]"));
    EXPECT_EQ(context().mid(0, 2), QStringList({"caseId=case1", "versionId=v1"}));
}

// A deletion that failed after removing a package can be repeated: the package that is already
// gone does not stop it again.
TEST_P(StoreOps, DeleteVersionCanBeRepeatedAfterAFailure)
{
    FaultyCloud faulty(cloud());
    DBServices service(faulty, clock());
    data.caseOf({.id = "case1", .name = "Ongoing", .participants = {"u1"}, .lastVersion = "v1"});
    BXVersion version = data.version({.id = "v1", .caseId = "case1", .author = "Ann A", .participants = {"u1"}});
    data.document({.id = "d1", .caseId = "case1", .versionId = "v1", .name = "mine", .extension = "pdf", .status = DocumentStatus::Added, .size = 1, .reference = "Root/case1/v1/d1.pdf.encrypted"});
    addObject("Root/case1/v1/d1.pdf.encrypted");
    // Removing the record of d1 fails once, at the first try; the second call finds the fault used
    // up.
    faulty.fail({StoreOp::Remove, DBServices::VersionDocuments, "d1", 0, 1});

    await(service.deleteVersion("case1", version, appDirectory()));
    // The package goes before its record. The version's own record is still there after the
    // failure, so the caller can start again from it.
    EXPECT_FALSE(objectExists("Root/case1/v1/d1.pdf.encrypted"));
    EXPECT_TRUE(stored(DBServices::Versions, "v1"));
    ASSERT_EQ(logLines().size(), 1);
    EXPECT_TRUE(logLines()[0].startsWith("deleteVersion failed with Error: [unavailable] injected fault"));

    await(service.deleteVersion("case1", version, appDirectory()));
    // The count has not grown: the second run met a document record whose package was gone and did
    // not log that as a failure.
    EXPECT_EQ(logLines().size(), 1);
    EXPECT_FALSE(stored(DBServices::Versions, "v1"));
    EXPECT_FALSE(stored(DBServices::VersionDocuments, "d1"));
}

// The figures are bytes, documents and recipients. The size is 100 + 50 = 150, from the added and
// the updated document, while the removed and the unchanged one still count among the four
// documents and the removed recipient among the two.
TEST_P(StoreOps, VersionInfoCountsEveryRecordAndSizesAddedAndUpdatedDocuments)
{
    data.caseOf({.id = "case1", .name = "Case", .participants = {"u1", "u2"}});
    BXVersion v = data.version({.id = "v1", .caseId = "case1", .author = "Ann A", .participants = {"u1"}});
    data.document({.id = "d1", .caseId = "case1", .versionId = "v1", .name = "added", .extension = "pdf", .status = DocumentStatus::Added, .size = 100});
    data.document({.id = "d2", .caseId = "case1", .versionId = "v1", .name = "updated", .extension = "pdf", .status = DocumentStatus::Updated, .orgStatus = DocumentStatus::Updated, .size = 50});
    data.document({.id = "d3", .caseId = "case1", .versionId = "v1", .name = "removed", .extension = "pdf", .status = DocumentStatus::Removed, .size = 70});
    data.document({.id = "d4", .caseId = "case1", .versionId = "v1", .name = "unchanged", .extension = "pdf", .status = DocumentStatus::Unchanged, .size = 30});
    data.recipient({.id = "r1", .caseId = "case1", .versionId = "v1", .userId = "u1", .sender = true, .read = true, .status = RecipientStatus::Added});
    data.recipient({.id = "r2", .caseId = "case1", .versionId = "v1", .userId = "u2", .sender = false, .read = true, .status = RecipientStatus::Removed});
    EXPECT_EQ(await(db.getVersionInfo(v)), (VersionInfo{150, 4, 2}));
}

TEST_P(StoreOps, VersionDetailsReadEachUserOnceInOrderOfFirstMention)
{
    data.caseOf({.id = "case1", .name = "Case", .participants = {"u1", "u2"}});
    FaultyCloud faulty(cloud());
    // No fault is planned on this cloud at first or later; it is used because it records the
    // calls, which lets the test count the reads of users.
    DBServices service(faulty, clock());
    const BXUser u1 = data.user({.id = "u1", .firstName = "Ann", .lastName = "A"});
    const BXUser u2 = data.user({.id = "u2", .firstName = "Bob", .lastName = "B"});
    BXVersion v1 = data.version({.id = "v1", .caseId = "case1", .author = "Bob B", .participants = {"u2", "u1"}});
    BXVersion v2 = data.version({.id = "v2", .caseId = "case1", .author = "Ann A", .participants = {"u1", "u2"}});
    const auto r1 = data.recipient({.id = "r1", .caseId = "case1", .versionId = "v1", .userId = "u2", .sender = true, .read = true, .status = RecipientStatus::Added});
    const auto r2 = data.recipient({.id = "r2", .caseId = "case1", .versionId = "v1", .userId = "u1", .sender = false, .read = true, .status = RecipientStatus::Added});
    const auto r3 = data.recipient({.id = "r3", .caseId = "case1", .versionId = "v2", .userId = "u1", .sender = true, .read = true, .status = RecipientStatus::CarriedOver});
    const auto r4 = data.recipient({.id = "r4", .caseId = "case1", .versionId = "v2", .userId = "u2", .sender = false, .read = true, .status = RecipientStatus::CarriedOver});
    const auto d1 = data.document({.id = "d1", .caseId = "case1", .versionId = "v1", .name = "a", .extension = "pdf", .status = DocumentStatus::Added, .size = 1});
    const auto d2 = data.document({.id = "d2", .caseId = "case1", .versionId = "v2", .name = "a", .extension = "pdf", .status = DocumentStatus::Unchanged, .size = 1});

    // v2 is passed first, and the results follow that order and not the order of creation:
    // recipients r3 and r4 before r1 and r2, d2 before d1. The users come as u1, u2 because v2
    // mentions u1 first; starting with v1 would give u2, u1.
    auto details = await(service.getVersionDetails({v2, v1}));
    ASSERT_TRUE(details) << details.error().text().toStdString();
    EXPECT_EQ(*details, (VersionDetails{{u1, u2}, {r3, r4, r1, r2}, {d2, d1}}));
    // Four recipient records name two different users, so two reads are enough; reading per record
    // would make four.
    EXPECT_EQ(faulty.plan().callsOf(StoreOp::Get, DBServices::Users).size(), 2u);

    // A recipient whose user cannot be read fails the whole call; the caller shows the error.
    data.recipient({.id = "r5", .caseId = "case1", .versionId = "v2", .userId = "ghost", .sender = false, .read = true, .status = RecipientStatus::Added});
    // Unlike newVersion, this call hands its error to the caller in the result, so an empty log
    // does not mean that it succeeded.
    EXPECT_FALSE(await(service.getVersionDetails({v2})));
    EXPECT_TRUE(logLines().isEmpty()) << "a missing document is no failure of the read itself";
}

