/*
 * Exercises DBServices mostly on a temporary local cloud, checking both what a call returns and
 * what it leaves in the crash log. Records are usually seeded straight through the store, so a
 * test can also plant one that the service cannot read. The convention under test is that a
 * failing read does not throw: the caller gets no record or a shorter list, and the log gets one
 * line, preceded by the call's context if it has any. Calls are coroutines, so each is awaited
 * before its result or its log entries are examined.
 */
#include "store/DBServices.h"
#include "store/SystemClock.h"
#include "store/cloud/CloudBackend.h"
#include "store/records/BXVersionDocument.h"
#include "tests/support/Printers.h"
#include "tests/support/ScriptedClock.h"
#include "tests/support/TempCloud.h"

#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace bx;
using namespace bx::test;

namespace {

// Drops the key and user entries, so the number of lines equals the number of failures logged.
QStringList logLines(const QList<QJsonObject>& entries)
{
    QStringList lines;
    for (const auto& e : entries)
        if (e["type"].toString() == "log")
            lines << e["line"].toString();
    return lines;
}

// "name=value" for keys, "user=value" for the user identifier, in the order they were set.
QStringList contextOf(const QList<QJsonObject>& entries)
{
    QStringList context;
    for (const auto& e : entries) {
        if (e["type"].toString() == "key")
            context << e["name"].toString() + "=" + e["value"].toString();
        else if (e["type"].toString() == "user")
            context << "user=" + e["id"].toString();
    }
    return context;
}

// Builds the same record for the same id, which lets a test compare a listed record with a fresh
// one instead of keeping a copy. The id fills both versionDocumentId and origin; the fixed
// "version1" is what the listing query matches.
BXVersionDocument documentRecord(const QString& id)
{
    BXVersionDocument d;
    d.versionDocumentId = id;
    d.caseId = "case1";
    d.versionId = "version1";
    d.name = "report";
    d.extension = "pdf";
    d.reference = "-";
    d.created = Timestamp::fromMicros(1709647629120000);
    d.lastUpdated = Timestamp::fromMicros(1709640000000000);
    d.size = 100;
    d.origin = id;
    d.status = 1;
    d.orgStatus = 1;
    return d;
}

} // namespace

TEST(ConvertSize, ScalesAtTheUnitBoundaries)
{
    // Units change at powers of 1024, and the value is rounded for display only. One byte short of
    // a megabyte, 1048575 / 1024 is about 1023.999: still KB, but shown as "1024.0 KB". Likewise
    // 1572864 is 1.5 times 1048576. A negative count stays in bytes.
    const struct
    {
        qint64 bytes;
        double size;
        const char* unit;
        const char* shown;
    } cases[] = {
        {0, 0, "Bytes", "0.0 Bytes"},
        {-5, -5, "Bytes", "-5.0 Bytes"},
        {512, 512, "Bytes", "512.0 Bytes"},
        {1023, 1023, "Bytes", "1023.0 Bytes"},
        {1024, 1, "KB", "1.0 KB"},
        {1048575, 1048575 / 1024.0, "KB", "1024.0 KB"},
        {1048576, 1, "MB", "1.0 MB"},
        {1572864, 1.5, "MB", "1.5 MB"},
        {1073741824, 1, "GB", "1.0 GB"},
        {5LL * 1073741824, 5, "GB", "5.0 GB"},
    };
    for (const auto& c : cases) {
        const FileSize size = DBServices::convertSize(c.bytes);
        EXPECT_DOUBLE_EQ(size.size, c.size) << c.bytes;
        EXPECT_EQ(size.unit, QString::fromLatin1(c.unit)) << c.bytes;
        EXPECT_EQ(DBServices::formatSize(size), QString::fromLatin1(c.shown)) << c.bytes;
    }
}

TEST(DBServicesFrame, FindOneByIdGivesSnapshotsAndReportsFailures)
{
    TempCloud temp;
    DBServices db(temp.cloud(), temp.clock());
    ASSERT_TRUE(await(temp.cloud().store().set("cases", "c1", Document{{"name", Value("A")}})));

    auto found = await(db.findOneById("cases", "c1"));
    ASSERT_TRUE(found && found->exists());
    EXPECT_EQ(found->data->at("name"), Value("A"));
    // Absence and failure must stay distinguishable: here the result holds a snapshot that does
    // not exist, and the log remains empty.
    auto absent = await(db.findOneById("cases", "nope"));
    ASSERT_TRUE(absent) << "a missing document is a snapshot without data, not a failure";
    EXPECT_FALSE(absent->exists());
    EXPECT_TRUE(temp.crashEntries().isEmpty());

    // A cloud that could not be opened fails every read: the neutral value and one log line.
    auto broken = makeUnavailableCloud(Error("store offline", "unavailable"),
                                       std::shared_ptr<CrashReports>(&temp.cloud().crashReports(), [](CrashReports*) {}));
    // This cloud reports into the log of temp, borrowed through a shared_ptr whose deleter does
    // nothing because temp still owns it. That is why temp.crashEntries() shows the failures of a
    // different cloud.
    DBServices offline(*broken, temp.clock());
    EXPECT_FALSE(await(offline.findOneById("cases", "c1")));
    const auto entries = temp.crashEntries();
    // The log was empty before the offline call, so these entries all come from it: the collection
    // and the id as context, and one line.
    EXPECT_EQ(contextOf(entries), QStringList({"Collection=cases", "documentId=c1"}));
    ASSERT_EQ(logLines(entries).size(), 1);
    // The line goes on after the comma; that remainder is left unchecked.
    EXPECT_TRUE(logLines(entries)[0].startsWith("findOneById failed with Error: [unavailable] store offline, "))
        << logLines(entries)[0].toStdString();
}

TEST(DBServicesFrame, GlobalRecordIsReadWhenPresentAndWellFormed)
{
    TempCloud temp;
    DBServices db(temp.cloud(), temp.clock());
    EXPECT_FALSE(await(db.readGlobalTable())) << "an empty collection gives no record";
    EXPECT_TRUE(temp.crashEntries().isEmpty()) << "and no failure";

    BRixel global;
    global.version = 42;
    global.deadline = Timestamp::fromMicros(1709647629120000);
    global.macos = "https://example.invalid/Brixel.dmg";
    global.windows = "https://example.invalid/Brixel.msi";
    global.releasenote = "notes";
    global.mustupdate = true;
    ASSERT_TRUE(await(temp.cloud().store().set("brixel", "release", global.toJson())));
    auto read = await(db.readGlobalTable());
    ASSERT_TRUE(read);
    // Compares the whole record, so a field lost or altered on the way through toJson() and back
    // makes the test fail.
    EXPECT_EQ(*read, global);

    // Replaces the boolean with text. The record is then refused as a whole, giving no record and
    // a log line, not a record with that one field left at a default.
    ASSERT_TRUE(await(temp.cloud().store().update("brixel", "release", Document{{"mustupdate", Value("yes")}})));
    EXPECT_FALSE(await(db.readGlobalTable()));
    const auto lines = logLines(temp.crashEntries());
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith("BrixelGlobal read failed with Error: ")) << lines[0].toStdString();
}

// One record of a faulty peer (a status stored as text) hides only itself: the caller gets the
// other records, and the log line names the one left out.
TEST(DBServicesFrame, ListingLeavesOutAnUnreadableRecordAndLogsIt)
{
    TempCloud temp;
    DBServices db(temp.cloud(), temp.clock());
    for (const char* id : {"d1", "d2"})
        ASSERT_TRUE(await(temp.cloud().store().set("versiondocuments", id, documentRecord(id).toJson())));
    const Query byVersion{"versiondocuments", {Condition::equals("versionId", "version1")}, {}};
    // Handed to both listings below, but logged just for the one that fails: the entries checked
    // at the end hold versionId once, not twice.
    const DBServices::FailureContext context{DBServices::ContextEntry::key("versionId", "version1")};
    const QString prefix = "findManyVersionDocuments failed with Error: ";

    // Listing both records first shows that they are readable, so the shorter list further down
    // can only come from the changed status.
    auto listed = await(db.listRecords<BXVersionDocument>(byVersion, context, prefix));
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[1], documentRecord("d2"));

    ASSERT_TRUE(await(temp.cloud().store().update("versiondocuments", "d2", Document{{"status", Value("1")}})));
    listed = await(db.listRecords<BXVersionDocument>(byVersion, context, prefix));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0], documentRecord("d1"));
    const auto entries = temp.crashEntries();
    EXPECT_EQ(contextOf(entries), QStringList({"versionId=version1"}));
    ASSERT_EQ(logLines(entries).size(), 1);
    EXPECT_TRUE(logLines(entries)[0].startsWith(prefix)) << logLines(entries)[0].toStdString();
    EXPECT_TRUE(logLines(entries)[0].contains("status"));
    // The line names the field and, as collection/id, the record, which is what someone needs to
    // find the faulty one among many.
    EXPECT_TRUE(logLines(entries)[0].contains("versiondocuments/d2"));
}

// A store that cannot be opened (here: a damaged database file) still gives the application
// a back end; every operation then takes the failure convention.
TEST(DBServicesFrame, DamagedStoreGivesNeutralResultsAndLogLines)
{
    QTemporaryDir dir;
    DeploymentSettings settings;
    settings.cloudFolder = dir.path() + "/cloud";
    settings.crashLogFile = dir.path() + "/crash.jsonl";
    Error openError;
    {
        // Opening once creates the folder and the database file. The inner scope destroys this
        // back end before its file is overwritten, so it is not in use at that point.
        auto healthy = openCloudBackend(settings, &openError);
        ASSERT_TRUE(openError.message.isEmpty()) << openError.text().toStdString();
    }
    QFile damaged(settings.cloudFolder + "/store.sqlite");
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Truncated and filled with one repeated byte, the file no longer has the header of an SQLite
    // database, which is what the "corrupt" code below reports.
    damaged.write(QByteArray(8192, '\x5a'));
    damaged.close();

    // Fails to open the store and still returns an object: the error comes back through openError,
    // and the calls below can be made on the result.
    auto app = openCloudBackend(settings, &openError);
    EXPECT_EQ(openError.code, "corrupt");
    SystemClock clock;
    DBServices db(*app, clock);
    EXPECT_FALSE(await(db.findOneById("cases", "c1")));
    EXPECT_FALSE(await(db.readGlobalTable()));
    EXPECT_TRUE(await(db.listRecords<BXVersionDocument>(Query{"versiondocuments", {}, {}}, {}, "listing failed with Error: ")).empty());
    // The services still refer to this cloud, so db must not be used after this point.
    app.reset(); // writes the queued reports

    QFile log(settings.crashLogFile);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    QList<QJsonObject> entries;
    // The log holds one JSON object per line; the text after the last newline is empty and is
    // skipped.
    for (const auto& line : log.readAll().split('\n'))
        if (!line.isEmpty())
            entries << QJsonDocument::fromJson(line).object();
    const auto lines = logLines(entries);
    // One line from opening the cloud and one from each of the three reads, in the order in which
    // they were made.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[0].startsWith("opening the cloud failed with Error: [corrupt]"));
    EXPECT_TRUE(lines[1].startsWith("findOneById failed with Error: [corrupt]"));
    EXPECT_TRUE(lines[2].startsWith("BrixelGlobal read failed with Error: [corrupt]"));
    EXPECT_TRUE(lines[3].startsWith("listing failed with Error: [corrupt]"));
}

TEST(DBServicesFrame, EveryTimeWrittenComesFromTheServiceClock)
{
    TempCloud temp;
    // The service gets this clock and not the one belonging to temp, so its times can be compared
    // exactly with clock.current, without a tolerance.
    ScriptedClock clock;
    DBServices db(temp.cloud(), clock);

    const auto theCase = await(db.newCase("Lease", {"u1"}));
    ASSERT_TRUE(theCase);
    EXPECT_EQ(theCase->created, clock.current);
    EXPECT_EQ(theCase->updated, clock.current);

    // Moved well past the creation of the case, so a version that reused the earlier time or took
    // the system's would not match.
    clock.advance(std::chrono::hours(30));
    ASSERT_TRUE(await(db.newVersion("u1", "Ann Lee", *theCase)));
    // The author's recipient record is written by a task the operation does not wait for.
    ASSERT_TRUE(waitUntil([&] { return db.detachedTasksRunning() == 0; }));
    const auto versions = await(db.findManyVersionsBycaseId(theCase->caseId));
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_EQ(versions[0].published, clock.current);
    const auto recipients = await(db.findManyVersionUsersByVersion(versions[0].versionId));
    // The single recipient is the author; the record exists at this point because the wait above
    // let the detached task finish.
    ASSERT_EQ(recipients.size(), 1u);
    EXPECT_EQ(recipients[0].received, clock.current);

    clock.advance(std::chrono::minutes(5));
    // Marking as read sets `received` to the present time of the clock, five minutes after the
    // value checked above. The record is listed again because the copy in recipients[0] does not
    // show what was stored.
    QCoro::waitFor(db.versionRead(recipients[0]));
    const auto read = await(db.findManyVersionUsersByVersion(versions[0].versionId));
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].received, clock.current);
}
