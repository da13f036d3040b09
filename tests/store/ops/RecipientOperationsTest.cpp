// Recipient records, read receipts and the unread list.
#include "OpsFixture.h"

using namespace bx;
using namespace bx::test;

namespace {

/// Case case1 of u1 and u2 with u1's version v1, a draft unless `sent`.
void seedCase(TestData& data, bool sent = false)
{
    data.caseOf({.id = "case1", .name = "Case", .participants = {"u1", "u2"}});
    data.version({.id = "v1", .caseId = "case1", .author = "Ann A", .participants = {"u1"}, .draft = !sent});
}

} // namespace

TEST_P(StoreOps, NewVersionUserWritesTheWholeRecord)
{
    seedCase(data);
    // Taken before the call, so the received time the service sets can be checked from below
    // without knowing its exact value.
    const Timestamp before = Timestamp::now();
    await(db.newVersionUser("u2", "case1", "v1", false, RecipientStatus::Added, true));
    const auto records = recordsWhere<BXVersionUser>(DBServices::VersionUsers, "versionId", "v1");
    ASSERT_EQ(records.size(), 1u);
    const BXVersionUser& r = records[0];
    EXPECT_EQ(r.id.size(), 20);
    // The document repeats its own key under "_id", so the record can be found again from its
    // content alone.
    EXPECT_EQ(stored(DBServices::VersionUsers, r.id)->at("_id"), Value(r.id));
    EXPECT_EQ(r.userId, "u2");
    EXPECT_EQ(r.caseId, "case1");
    EXPECT_FALSE(r.sender);
    EXPECT_TRUE(r.read);
    EXPECT_EQ(r.status, RecipientStatus::Added);
    // orgStatus starts out equal to status; undeleteVersionUser later relies on it to restore a
    // removed recipient.
    EXPECT_EQ(r.orgStatus, RecipientStatus::Added);
    EXPECT_LE(before, r.received);
    EXPECT_TRUE(logLines().isEmpty());
}

TEST_P(StoreOps, NewVersionUserWithAnEmptyIdWritesNothing)
{
    await(db.newVersionUser("u1", "case1", "", false, RecipientStatus::Added, true));
    await(db.newVersionUser("", "case1", "v1", false, RecipientStatus::Added, true));
    // Also proves that the query worked, since count gives -1 on failure.
    EXPECT_EQ(count(DBServices::VersionUsers), 0);
    // Three entries per call, in call order: the arguments are recorded for the report even though
    // the call is refused.
    EXPECT_EQ(context(), QStringList({"user=u1", "caseId=case1", "versionId=", "user=", "caseId=case1", "versionId=v1"}));
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 2);
    for (const auto& line : lines) {
        EXPECT_TRUE(line.startsWith("newVersionUser failed with Error: ")) << line.toStdString();
        EXPECT_TRUE(line.contains("Sender ID or Version ID cannot be empty")) << line.toStdString();
    }
}

// Taking a recipient off a draft and putting it back restores the status it was created with.
TEST_P(StoreOps, RemovedRecipientGetsBackTheStatusItWasCreatedWith)
{
    seedCase(data);
    // Both starting statuses are tried, because a restore that always wrote Added would pass with
    // the first one alone.
    for (qint64 created : {RecipientStatus::Added, RecipientStatus::CarriedOver}) {
        const QString id = QString("r%1").arg(created);
        BXVersionUser r = data.recipient({.id = id, .caseId = "case1", .versionId = "v1", .userId = "u2", .sender = false, .read = true, .status = created});
        // Removal keeps the document and changes its status, which is why it can be read back
        // below.
        await(db.deleteVersionUser(r));
        auto removed = BXVersionUser::fromJson(*stored(DBServices::VersionUsers, id));
        EXPECT_EQ(removed->status, RecipientStatus::Removed);
        // The removal must leave orgStatus alone, as it is the only place where the earlier status
        // survives.
        EXPECT_EQ(removed->orgStatus, created);
        // The record passed in is the one read back, with status Removed, so the status to restore
        // has to come from its orgStatus.
        await(db.undeleteVersionUser(*removed));
        auto back = BXVersionUser::fromJson(*stored(DBServices::VersionUsers, id));
        // Whole records are compared, so the round trip must not disturb any other compared field,
        // such as read.
        EXPECT_EQ(*back, r);
    }
    EXPECT_TRUE(logLines().isEmpty());
}

TEST_P(StoreOps, RecipientUpdatesOfAMissingRecordAreReportedUnderItsId)
{
    BXVersionUser ghost;
    ghost.id = "gone";
    ghost.orgStatus = 1;
    await(db.deleteVersionUser(ghost));
    await(db.undeleteVersionUser(ghost));
    await(db.versionRead(ghost));
    // The user entry holds the record's id, not its userId, which this ghost never sets. Each of
    // the three calls adds one entry.
    EXPECT_EQ(context(), QStringList({"user=gone", "user=gone", "user=gone"}));
    const auto lines = logLines();
    // Stops the test here if a line is missing, since the checks below index into the list.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith("deleteVersionUser failed with Error: "));
    EXPECT_TRUE(lines[1].startsWith("UundeleteVersionUser failed with Error: "));
    EXPECT_TRUE(lines[2].startsWith("versionRead failed with Error: "));
}

TEST_P(StoreOps, VersionReadStoresReadAndTheReadingTimeAsATimestamp)
{
    seedCase(data, true);
    BXVersionUser r = data.recipient({.id = "r1", .caseId = "case1", .versionId = "v1", .userId = "u2", .sender = false, .read = false, .status = RecipientStatus::Added});
    actAs("u2"); // the recipient marks their own record
    const Timestamp before = Timestamp::now();
    await(db.versionRead(r));
    // This local hides the fixture's data member for the rest of the test, so no more records can
    // be seeded by that name below.
    auto data = stored(DBServices::VersionUsers, "r1");
    EXPECT_EQ(data->at("read"), Value(true));
    // Must hold before timestamp() is called on the value in the next check.
    ASSERT_TRUE(data->at("received").isTimestamp());
    EXPECT_LE(before, data->at("received").timestamp());
    // Marking as read leaves the recipient's status as it was.
    EXPECT_EQ(data->at("status"), Value(RecipientStatus::Added));
}

TEST_P(StoreOps, UnreadListRepeatsACasePerUnreadVersionAndIgnoresRemovedRecipients)
{
    for (const char* id : {"caseA", "caseB", "caseC", "caseD", "caseE"})
        data.caseOf({.id = id, .name = "Case", .participants = {"u2", "u1"}});
    // Of the six records, r1 and r2 are unread in the same case, r3 is removed, r4 is read, r5
    // belongs to u2, and r6 is unread but marked as sender.
    data.recipient({.id = "r1", .caseId = "caseA", .versionId = "v1", .userId = "u1", .sender = false, .read = false, .status = RecipientStatus::Added});
    data.recipient({.id = "r2", .caseId = "caseA", .versionId = "v2", .userId = "u1", .sender = false, .read = false, .status = RecipientStatus::CarriedOver});
    data.recipient({.id = "r3", .caseId = "caseB", .versionId = "v3", .userId = "u1", .sender = false, .read = false, .status = RecipientStatus::Removed});
    data.recipient({.id = "r4", .caseId = "caseC", .versionId = "v4", .userId = "u1", .sender = false, .read = true, .status = RecipientStatus::Added});
    data.recipient({.id = "r5", .caseId = "caseD", .versionId = "v5", .userId = "u2", .sender = false, .read = false, .status = RecipientStatus::Added});
    data.recipient({.id = "r6", .caseId = "caseE", .versionId = "v6", .userId = "u1", .sender = true, .read = false, .status = RecipientStatus::Added});
    // caseA appears twice, for r1 and r2, so callers can count unread versions per case. caseE
    // shows that a sender's own unread record counts too.
    EXPECT_EQ(await(db.getListOfunreadCases("u1")), QStringList({"caseA", "caseA", "caseE"}));
    actAs("nobody");
    EXPECT_TRUE(await(db.getListOfunreadCases("nobody")).isEmpty());
    EXPECT_TRUE(logLines().isEmpty());
    // Back to the user whose list is asked for below.
    actAs("u1");

    // A local time the reader's zone skips (summer time starts at 02:00 in Berlin) reads; a
    // record that cannot be read at all hides only itself, not the other unread cases.
    patch(DBServices::VersionUsers, "r1", {{"received", "2024-03-31T02:30:00.000"}});
    patch(DBServices::VersionUsers, "r2", {{"received", "yesterday"}});
    // r1 still yields caseA, now only once because r2 is dropped, and r6 yields caseE.
    EXPECT_EQ(await(db.getListOfunreadCases("u1")), QStringList({"caseA", "caseE"}));
    // Three lists have been asked for by now, yet there is one entry: context is recorded only
    // when something fails.
    EXPECT_EQ(context(), QStringList({"user=u1"}));
    ASSERT_EQ(logLines().size(), 1);
    EXPECT_TRUE(logLines()[0].startsWith("getListOfunreadCases failed with Error: "));
    // The log line names the collection and id of the unreadable record, so it can be found in the
    // store.
    EXPECT_TRUE(logLines()[0].contains("versionusers/r2"));
}

TEST_P(StoreOps, RecipientListingKeepsTheStoresOrderAndFailsAsAWhole)
{
    seedCase(data, true);
    const auto r1 = data.recipient({.id = "r1", .caseId = "case1", .versionId = "v1", .userId = "u1", .sender = true, .read = true, .status = RecipientStatus::Added});
    const auto r2 = data.recipient({.id = "r2", .caseId = "case1", .versionId = "v1", .userId = "u2", .sender = false, .read = true, .status = RecipientStatus::Removed});
    data.recipient({.id = "r3", .caseId = "case1", .versionId = "v2", .userId = "u2", .sender = false, .read = true, .status = RecipientStatus::Added});
    // Unlike the unread list, this one includes the removed recipient r2; r3 is left out because
    // it belongs to v2.
    EXPECT_EQ(await(db.findManyVersionUsersByVersion("v1")), (std::vector<BXVersionUser>{r1, r2}));
    // A floating-point number where the record holds an integer makes r2 unreadable.
    patch(DBServices::VersionUsers, "r2", {{"orgStatus", 1.0}});
    // One unreadable record empties the whole result, r1 included, whereas the unread list skips
    // just the bad one. An empty list can therefore mean failure as well as no recipients.
    EXPECT_TRUE(await(db.findManyVersionUsersByVersion("v1")).empty());
    EXPECT_EQ(context(), QStringList({"VersionId=v1"}));
    ASSERT_EQ(logLines().size(), 1);
    EXPECT_TRUE(logLines()[0].startsWith("findManyVersionUsersByVersion failed with Error: "));
}

