// Sending a version and downloading its documents against a real back end: what the send
// writes, what it uploads, how the packages come back, and the failure paths that must leave
// the draft sendable and no half-made local copy.
#include "DocumentOpsFixture.h"

#include "documents/DocumentPackage.h"
#include "store/cloud/local/LocalObjectStorage.h"
#include "tests/store/cloud/FullDisk.h"

#include <QDirIterator>
#include <QRandomGenerator>

#include <sys/time.h>

#include <random>

namespace bx::test {
namespace {

// Holds the helpers shared by the suites below. The back end comes in through the constructor, so
// that parameterised suites can pass their parameter and another suite can fix one.
class SendingBase : public DocumentOpsBase
{
protected:
    explicit SendingBase(BackendKind kind) : DocumentOpsBase(kind) {}
    void SetUp() override { makeDraft(); }

    /// Brings a file into the draft and returns its record.
    BXVersionDocument intake(const QString& fileName, const QByteArray& bytes)
    {
        // The new record is found by comparing ids before and after the intake, since the intake
        // call itself does not return it. If nothing new appears, the test is marked as failed and
        // gets an empty record, but keeps running.
        const auto before = documentsOfDraft();
        await(documents.newFilesFromOS({sourceFile(fileName, bytes)}, "C1", "V1", appDirectory()));
        for (const auto& d : documentsOfDraft())
            if (std::none_of(before.begin(), before.end(), [&](const auto& b) { return b.versionDocumentId == d.versionDocumentId; }))
                return d;
        ADD_FAILURE() << "no new record for " << fileName.toStdString();
        return {};
    }

    /// Downloads a document the way the document list does, into a recipient's own folder.
    QString download(const BXVersionDocument& d, const QString& recipientApp, const QByteArray& withKey = key())
    {
        // The case is fixed to C1. Record Doc1 of V1 with extension "txt" goes to C1/V1/Doc1.txt
        // below the recipient's folder, and with extension "-" to C1/V1/Doc1.
        const QString folder = recipientApp + "/C1/" + d.versionId;
        const QString name = d.versionDocumentId + (d.extension == "-" ? QString() : "." + d.extension);
        await(documents.downloadFile(d.reference, folder, name, withKey, d.size));
        // The path is returned whether or not the download worked, so callers have to look at the
        // file itself.
        return folder + "/" + name;
    }

    [[nodiscard]] bool anyPackageBelow(const QString& folder) const
    {
        // Hidden files are included because temporary files may start with a point and would
        // otherwise be missed.
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            if (it.next().endsWith(".encrypted"))
                return true;
        return false;
    }

    // A folder apart from the sender's: a download must not appear to work merely because the
    // draft's own copy is there.
    QTemporaryDir recipientApp;
};

class Sending : public SendingBase, public ::testing::WithParamInterface<BackendKind>
{
protected:
    // GoogleTest sets the parameter before it constructs the fixture, so GetParam can already be
    // used here.
    Sending() : SendingBase(GetParam()) {}
};
BRIXEL_ON_EVERY_BACKEND(Sending);

/// Sending where the local cloud's folder matters.
class LocalSending : public SendingBase
{
protected:
    // The base is constructed before temp, so localCloud can be asked at this point. It is
    // dereferenced without a check, which relies on the Local back end having one.
    LocalSending() : SendingBase(BackendKind::Local), temp(*localCloud()) {}
    TempCloud& temp;
};

TEST_P(Sending, PublishesTheDraftWithOneSendTimeAndUploadsNewAndReplacedDocuments)
{
    const BXVersionDocument added = intake("offer.final.docx", "new document bytes");
    BXVersionDocument replaced = replacedTerms();
    writeFile(localCopy(replaced), "replaced terms");
    // Carried over from an earlier version: its package lies under P0. No local copy is written
    // for it, so the send must manage without one.
    const BXVersionDocument unchanged = data.document(
        {.id = "Unc1", .caseId = "C1", .versionId = "V1", .name = "annex", .extension = "pdf", .status = DocumentStatus::Unchanged, .size = 10, .reference = "Root/C1/P0/Old2.pdf.encrypted"});
    // The new recipient starts with read set to true, so that the check further down proves the
    // send resets it.
    data.recipient({.id = "R3", .caseId = "C1", .versionId = "V1", .userId = "u3", .sender = false, .read = true, .status = RecipientStatus::Added});

    const Timestamp before = Timestamp::now();
    // The result has two layers. The outer one tells whether the call came back with a value, the
    // inner bool whether the version was published. A refused or failed send comes back as false,
    // not as an error.
    auto sent = send();
    const Timestamp after = Timestamp::now();
    ASSERT_TRUE(sent) << sent.error().text().toStdString();
    EXPECT_TRUE(*sent);
    EXPECT_TRUE(logLines().isEmpty()) << logLines().join("\n").toStdString();

    const auto v = record<BXVersion>(DBServices::Versions, "V1");
    // The send time is taken from the stored version and compared for equality with the other
    // records. Reading the clock again for one of them would break these checks.
    const Timestamp now = v.published;
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
    EXPECT_FALSE(v.draft);
    EXPECT_EQ(v.participants, (QStringList{"u1", "u2", "u3"}));
    // The send also updates the version object passed in, not only the stored record; the same
    // goes for the case below.
    EXPECT_EQ(version.participants, v.participants);

    const auto c = record<BXCase>(DBServices::Cases, "C1");
    EXPECT_EQ(c.updated, now);
    EXPECT_EQ(c.lastVersion, "V1");
    // The case is locked while the draft is open, and publishing releases it. The failure tests
    // below expect the lock to stay.
    EXPECT_FALSE(c.locked);
    EXPECT_EQ(c.participants, (QStringList{"u1", "u2", "u3"}));
    EXPECT_EQ(theCase.participants, c.participants);

    for (const auto& r : recipientsOfDraft()) {
        SCOPED_TRACE(r.id.toStdString());
        // The sender counts as having read the version, while the other recipients start unread.
        EXPECT_EQ(r.read, r.sender);
        if (r.sender) {
            EXPECT_EQ(r.received, now);
        }
    }

    const auto a = record<BXVersionDocument>(DBServices::VersionDocuments, added.versionDocumentId);
    // The reference is built from case, version, id and extension plus ".encrypted". The
    // document's name, "offer.final" here, does not appear in it.
    EXPECT_EQ(a.reference, "Root/C1/V1/" + added.versionDocumentId + ".docx.encrypted");
    EXPECT_EQ(a.created, now);
    EXPECT_EQ(a.lastUpdated, now);
    EXPECT_EQ(a.status, DocumentStatus::Added);
    const auto r = record<BXVersionDocument>(DBServices::VersionDocuments, "Rep1");
    EXPECT_EQ(r.reference, "Root/C1/V1/Rep1.txt.encrypted");
    // A replaced document keeps its creation time and gets a new lastUpdated. For the added
    // document above, both times move to the send time.
    EXPECT_EQ(r.created, replaced.created);
    EXPECT_EQ(r.lastUpdated, now);
    EXPECT_EQ(r.status, DocumentStatus::Updated);
    // The whole record is compared, so a change to any compared field of an unchanged document
    // would show, its reference into P0 included.
    EXPECT_EQ(record<BXVersionDocument>(DBServices::VersionDocuments, "Unc1"), unchanged);
    EXPECT_FALSE(objectExists("Root/C1/V1/Unc1.pdf.encrypted"));
    EXPECT_FALSE(anyPackageBelow(appDirectory()));

    // A recipient's machine gets the same bytes back, twice, and no package file stays.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // This copy is deleted after each round, so the second download creates it anew. The copy
        // of the replaced document stays, so its second download meets a file that already exists.
        const QString copy = download(a, recipientApp.path());
        EXPECT_EQ(readFile(copy), "new document bytes");
        EXPECT_EQ(readFile(download(r, recipientApp.path())), "replaced terms");
        QFile::remove(copy);
    }
    EXPECT_FALSE(anyPackageBelow(recipientApp.path()));
    EXPECT_TRUE(logLines().isEmpty()) << logLines().join("\n").toStdString();
}

TEST_P(Sending, AnEmptyDocumentWithoutExtensionTravelsUnderItsIdAlone)
{
    const BXVersionDocument d = intake("README", "");
    ASSERT_EQ(d.extension, "-");
    ASSERT_TRUE(QFileInfo(versionFolder() + "/" + d.versionDocumentId).isFile());
    auto sent = send();
    ASSERT_TRUE(sent && *sent);
    const auto stored = record<BXVersionDocument>(DBServices::VersionDocuments, d.versionDocumentId);
    // The marker "-" must not leak into the path: the suffix ".encrypted" follows the id directly.
    EXPECT_EQ(stored.reference, "Root/C1/V1/" + d.versionDocumentId + ".encrypted");
    EXPECT_TRUE(objectExists(stored.reference));

    const QString copy = download(stored, recipientApp.path());
    EXPECT_EQ(QFileInfo(copy).fileName(), d.versionDocumentId);
    // Needed beside the size check, because QFileInfo gives 0 for a missing file as well.
    EXPECT_TRUE(QFileInfo(copy).isFile());
    EXPECT_EQ(QFileInfo(copy).size(), 0);
    EXPECT_FALSE(anyPackageBelow(recipientApp.path()));
}

TEST_P(Sending, SameContentTwiceGivesDifferentPackages)
{
    const auto first = intake("one.txt", "same bytes");
    const auto second = intake("two.txt", "same bytes");
    auto sent = send();
    ASSERT_TRUE(sent && *sent);
    // The record is read again after the send, because the reference is set only then; the records
    // from the intake still hold "-".
    auto packageOf = [this](const BXVersionDocument& d) {
        const auto stored = record<BXVersionDocument>(DBServices::VersionDocuments, d.versionDocumentId);
        return objectBytes(stored.reference);
    };
    const QByteArray a = packageOf(first);
    const QByteArray b = packageOf(second);
    // Without this, one missing object would make the packages differ and the test pass for the
    // wrong reason.
    ASSERT_FALSE(a.isEmpty());
    EXPECT_NE(a, b);
    // The difference must already show in the first 16 bytes, not just somewhere later in the
    // package.
    EXPECT_NE(a.left(16), b.left(16));
}

TEST_P(Sending, ADraftWithOnlyAnAddedRecipientUploadsNothingAndStillPublishes)
{
    data.document({.id = "Unc1", .caseId = "C1", .versionId = "V1", .name = "annex", .extension = "pdf", .status = DocumentStatus::Unchanged, .size = 10, .reference = "Root/C1/P0/Old2.pdf.encrypted"});
    data.recipient({.id = "R3", .caseId = "C1", .versionId = "V1", .userId = "u3", .sender = false, .read = true, .status = RecipientStatus::Added});
    auto sent = send();
    ASSERT_TRUE(sent && *sent);
    // The only document is unchanged, so no object may exist in the store after the send, not even
    // a new copy of the annex.
    EXPECT_EQ(objectPaths(), QStringList()) << "nothing uploaded";
    EXPECT_EQ(record<BXVersionDocument>(DBServices::VersionDocuments, "Unc1").reference, "Root/C1/P0/Old2.pdf.encrypted");
    EXPECT_FALSE(record<BXVersionUser>(DBServices::VersionUsers, "R3").read);
    EXPECT_FALSE(record<BXVersion>(DBServices::Versions, "V1").draft);
    EXPECT_FALSE(record<BXCase>(DBServices::Cases, "C1").locked);
}

TEST_P(Sending, WhatWasAddedAndRemovedAgainLeavesNoTrace)
{
    BXVersionDocument gone = intake("draft.txt", "withdrawn");
    // The record now has status Removed and orgStatus Added. That pair means the document was
    // never part of a published version, so the send may drop the record and its local copy.
    await(documents.deleteVersionDocument(gone));
    data.recipient({.id = "R3", .caseId = "C1", .versionId = "V1", .userId = "u3", .sender = false, .read = true, .status = RecipientStatus::Removed}); // added, then removed
    // A carried-over document taken out stays as the record of its removal.
    data.document({.id = "Out1", .caseId = "C1", .versionId = "V1", .name = "old", .extension = "txt", .status = DocumentStatus::Unchanged, .size = 3, .reference = "Root/C1/P0/Out0.txt.encrypted"});
    // Only status is patched; orgStatus stays Unchanged. This separates Out1 from the withdrawn
    // document: its record is kept to show the removal.
    patch(DBServices::VersionDocuments, "Out1", Document{{"status", DocumentStatus::Removed}});

    auto sent = send();
    ASSERT_TRUE(sent && *sent);
    EXPECT_FALSE(stored(DBServices::VersionDocuments, gone.versionDocumentId).has_value());
    EXPECT_FALSE(QFileInfo::exists(localCopy(gone)));
    EXPECT_FALSE(stored(DBServices::VersionUsers, "R3").has_value());
    EXPECT_FALSE(record<BXVersion>(DBServices::Versions, "V1").participants.contains("u3"));
    EXPECT_FALSE(record<BXCase>(DBServices::Cases, "C1").participants.contains("u3"));
    EXPECT_EQ(record<BXVersionDocument>(DBServices::VersionDocuments, "Out1").status, DocumentStatus::Removed);
}

// The records the workspace passes were read before the send; an ownership transfer stored
// since then moved the owner and added a participant. The send adds its recipients to the
// lists as stored and drops nobody.
TEST_P(Sending, ParticipantsStoredSinceTheDraftWasReadStay)
{
    data.recipient({.id = "R3", .caseId = "C1", .versionId = "V1", .userId = "u3", .sender = false, .read = true, .status = RecipientStatus::Added});
    // The stored lists now hold u9, whom the case and version objects read earlier do not know.
    // Writing those objects back whole would drop u9.
    patch(DBServices::Cases, "C1", Document{{"participants", Value::textList({"u9", "u1"})}});
    patch(DBServices::Versions, "V1", Document{{"participants", Value::textList({"u1", "u9"})}});
    auto sent = send();
    ASSERT_TRUE(sent && *sent);
    // The stored order is kept and missing recipients are appended: u9 and u1 stand already, so u2
    // and u3 follow. The version list starts with u1 and u9 and keeps that order too.
    EXPECT_EQ(record<BXCase>(DBServices::Cases, "C1").participants, (QStringList{"u9", "u1", "u2", "u3"}));
    EXPECT_EQ(record<BXVersion>(DBServices::Versions, "V1").participants, (QStringList{"u1", "u9", "u2", "u3"}));
    EXPECT_TRUE(logLines().isEmpty()) << logLines().join("\n").toStdString();
}

TEST_P(Sending, ADraftWithoutSenderIsRefusedSilentlyAndUploadsNothing)
{
    // R1 is the sender's row in the draft. With its flag cleared, no recipient is marked as
    // sender.
    patch(DBServices::VersionUsers, "R1", Document{{"sender", false}});
    const auto d = intake("offer.txt", "bytes");
    auto sent = send();
    ASSERT_TRUE(sent);
    // A refusal and a failure both give false. The log tells them apart: a refusal writes nothing
    // there, a failure writes a "sendVersion failed" line.
    EXPECT_FALSE(*sent);
    EXPECT_TRUE(logLines().isEmpty());
    EXPECT_FALSE(objectExists("Root/C1/V1/" + d.versionDocumentId + ".txt.encrypted"));
    // The reference is still "-", so the refusal comes before any change to the document's record,
    // and the draft can be sent once it has a sender.
    EXPECT_EQ(record<BXVersionDocument>(DBServices::VersionDocuments, d.versionDocumentId).reference, "-");
    EXPECT_TRUE(record<BXVersion>(DBServices::Versions, "V1").draft);
    EXPECT_TRUE(record<BXCase>(DBServices::Cases, "C1").locked);
}

TEST_P(Sending, UnsafeRecordsFailTheSendAndWriteNothingOutside)
{
    struct Row { const char* label; QString id; QString extension; qint64 status; };
    const Row rows[] = {
        {"extension climbing out", "Bad1", "../../x", DocumentStatus::Added},
        {"id holding a separator", "../../../escaped", "txt", DocumentStatus::Updated},
        {"extension with a backslash", "Bad2", "a\\b", DocumentStatus::Added},
        {"added and removed, id climbing out", "../../gone", "txt", DocumentStatus::Removed},
    };
    // Everything in the test's folder but the cloud's own files (its log grows).
    auto outside = [this] {
        QStringList names = tree(scratch());
        // The cloud keeps its files in the same scratch folder and may change them during a send,
        // which would upset the comparison of before and after.
        names.removeIf([](const QString& name) { return name == "cloud" || name.startsWith("cloud/"); });
        return names;
    };
    const QStringList outsideBefore = outside();
    int failures = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // The record is never stored. It is passed straight to the send, so the bad values reach
        // the service only through its argument.
        BXVersionDocument d;
        d.versionDocumentId = row.id;
        d.caseId = "C1";
        d.versionId = "V1";
        d.name = "x";
        d.extension = row.extension;
        d.reference = "-";
        d.origin = row.id;
        d.status = row.status;
        // With status Removed, this makes the last row an addition taken back, the case in which a
        // send deletes a local file. That path has to check the id as well, not just the uploads.
        d.orgStatus = DocumentStatus::Added;
        auto sent = await(documents.sendVersion(theCase, version, recipientsOfDraft(), {d}, appDirectory(), key()));
        ASSERT_TRUE(sent);
        EXPECT_FALSE(*sent);
        // The log grows over the rows, so the expected number rises from 1 to 4, one line for each
        // row.
        EXPECT_EQ(linesWith("sendVersion failed with Error: ").size(), ++failures);
    }
    EXPECT_EQ(outside(), outsideBefore);
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(appDirectory()).path() + "/escaped"));
    EXPECT_TRUE(tree(appDirectory()).isEmpty()) << tree(appDirectory()).join(", ").toStdString();
    // Checked once after the loop: four failed sends in a row have neither published the draft nor
    // released the case.
    EXPECT_TRUE(record<BXVersion>(DBServices::Versions, "V1").draft);
    EXPECT_TRUE(record<BXCase>(DBServices::Cases, "C1").locked);
}

TEST_P(Sending, AMissingLocalCopyFailsClearlyAndTheDraftStaysSendable)
{
    const BXVersionDocument d = intake("contract.txt", "signed text");
    const QString copy = localCopy(d);
    // The intake leaves the copy write-protected, and some platforms refuse to delete a read-only
    // file, so write access is given back first.
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);
    ASSERT_TRUE(QFile::remove(copy));

    auto sent = send();
    ASSERT_TRUE(sent);
    EXPECT_FALSE(*sent);
    const QStringList failures = linesWith("sendVersion failed with Error: ");
    ASSERT_EQ(failures.size(), 1);
    // The message has to name the document, by name or by id, so that the user can tell which file
    // is missing.
    EXPECT_TRUE(failures[0].contains("contract") || failures[0].contains(d.versionDocumentId)) << failures[0].toStdString();
    const QStringList keys = context();
    // Only the last two entries are compared, since other context may stand before them.
    EXPECT_EQ(keys.mid(keys.size() - 2), (QStringList{"Version name=Ada Author", "VersionId=V1"}));
    EXPECT_TRUE(record<BXVersion>(DBServices::Versions, "V1").draft);
    EXPECT_TRUE(record<BXCase>(DBServices::Cases, "C1").locked);
    // A reference may only be set once there is a package behind it, so a failed send must leave
    // the "-" in place.
    EXPECT_EQ(record<BXVersionDocument>(DBServices::VersionDocuments, d.versionDocumentId).reference, "-");

    // The file comes back; the same draft sends.
    writeFile(copy, "signed text");
    // Putting the file back is the only repair; the stored draft is not touched between the two
    // attempts.
    sent = send();
    ASSERT_TRUE(sent && *sent);
    const auto stored = record<BXVersionDocument>(DBServices::VersionDocuments, d.versionDocumentId);
    EXPECT_EQ(readFile(download(stored, recipientApp.path())), "signed text");
}

TEST_F(LocalSending, AFullDiskFailsClearlyAndLosesNothing)
{
    // 4 << 20 is 4,194,304 bytes. The fixed seed below gives the same bytes on each run.
    QByteArray big(4 << 20, '\0');
    std::mt19937 random(7); // incompressible: the package is as large as the document
    for (char& byte : big)
        byte = static_cast<char>(random());
    // The intake happens before the limit is set, so it is the send that runs into it.
    const BXVersionDocument d = intake("scan.bin", big);
    qint64 largest = 0;
    QDirIterator it(temp.folder(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        largest = std::max(largest, QFileInfo(it.next()).size());
    // The limit is 1 MiB above the store's largest file. This bound puts that file under 3 MiB and
    // the limit under 4 MiB, so the store can still write its own files while the package of the 4
    // MiB document cannot fit.
    ASSERT_LT(largest, big.size() - (1 << 20)) << "the store's files must stay below the limit";
    {
        // The limit lasts until the end of this block. The checks and the second send after it
        // need it gone.
        FullDisk full(largest + (1 << 20));
        auto sent = send();
        ASSERT_TRUE(sent);
        EXPECT_FALSE(*sent);
    }
    ASSERT_EQ(linesWith("sendVersion failed with Error: ").size(), 1) << logLines().join("\n").toStdString();
    // The local copy is the only complete one at this point, so the failed send must not have
    // moved or cut it.
    EXPECT_EQ(readFile(localCopy(d)), big);
    EXPECT_TRUE(record<BXVersion>(DBServices::Versions, "V1").draft);

    auto sent = send();
    ASSERT_TRUE(sent && *sent);
    const auto stored = record<BXVersionDocument>(DBServices::VersionDocuments, d.versionDocumentId);
    EXPECT_EQ(readFile(download(stored, recipientApp.path())), big);
    // Looks at the sender's folder after one failed and one successful send: neither may leave its
    // temporary package there.
    EXPECT_FALSE(anyPackageBelow(appDirectory()));
}

TEST_P(Sending, AReplacedDocumentKeepsItsIntakeSizeAndStillUnpacks)
{
    // A replacement in a draft keeps the size recorded at intake, as every installation
    // writes it; a copy that has grown far past it must still come back whole.
    const BXVersionDocument replaced = replacedTerms();
    QByteArray grown(2 << 20, '\0');
    QRandomGenerator random(7); // incompressible, so the package is as large as the document
    for (char& byte : grown)
        byte = char(random.bounded(256));
    // Written straight to disk and not through the service, so the record knows nothing of the new
    // length of 2,097,152 bytes.
    writeFile(localCopy(replaced), grown);

    auto sent = send();
    ASSERT_TRUE(sent && *sent);

    const auto stored = record<BXVersionDocument>(DBServices::VersionDocuments, "Rep1");
    EXPECT_EQ(stored.size, 10);
    // The download is given the recorded size of 10 and still has to return 2 MiB. The limit on
    // unpacking can therefore not be the recorded size alone; here the package itself is about as
    // large as its content.
    EXPECT_EQ(readFile(download(stored, recipientApp.path())), grown);
}

// These tests pack and upload by themselves instead of sending a version, so that they can damage
// a package or name one that does not exist.
class Downloading : public SendingBase, public ::testing::WithParamInterface<BackendKind>
{
protected:
    Downloading() : SendingBase(GetParam()) {}

    /// Uploads `package` at `path` and returns a record naming it.
    BXVersionDocument published(const QString& path, const QByteArray& package)
    {
        // The same scratch file serves each upload and is overwritten by the next call.
        const QString file = scratch() + "/upload.bin";
        writeFile(file, package);
        Status stored = putObject(path, file);
        EXPECT_TRUE(stored) << stored.error().text().toStdString();
        // Size and caseId are not set here. Tests that depend on them have to fill them in.
        BXVersionDocument d;
        d.versionDocumentId = "Doc1";
        d.versionId = "V1";
        d.extension = "txt";
        d.reference = path;
        return d;
    }
    QByteArray goodPackage()
    {
        const QString plain = scratch() + "/plain.txt";
        writeFile(plain, "the document");
        const QString package = scratch() + "/plain.txt.encrypted";
        // A failed pack is reported here, but the helper goes on to read the file, so the test
        // that called it continues.
        EXPECT_TRUE(documentpackage::pack(plain, package, key()));
        return readFile(package);
    }
};
BRIXEL_ON_EVERY_BACKEND(Downloading);

TEST_P(Downloading, APackageThatDoesNotComeBackLeavesNoLocalCopy)
{
    // An empty damage function means that nothing is uploaded and the reference leads nowhere. The
    // others take the package by value, so the intact one can be used for each row.
    struct Row { const char* label; QString reference; std::function<QByteArray(QByteArray)> damage; QByteArray key; };
    const Row rows[] = {
        {"wrong key", "Root/C1/V1/K1.txt.encrypted", [](QByteArray p) { return p; }, otherKey()},
        {"truncated package", "Root/C1/V1/K2.txt.encrypted", [](QByteArray p) { return p.left(p.size() - 16); }, key()},
        {"cut inside a block", "Root/C1/V1/K3.txt.encrypted", [](QByteArray p) { return p.left(p.size() - 5); }, key()},
        {"shorter than a vector", "Root/C1/V1/K4.txt.encrypted", [](QByteArray p) { return p.left(10); }, key()},
        {"not a package of ours", "Root/C1/V1/K5.txt.encrypted", [](QByteArray) { return QByteArray(4096, 'z'); }, key()},
        {"missing object", "Root/C1/V1/Nothing.txt.encrypted", nullptr, key()},
        {"reference never set", "-", nullptr, key()},
    };
    const QByteArray package = goodPackage();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        BXVersionDocument d;
        if (row.damage)
            d = published(row.reference, row.damage(package));
        // Rows without an upload still hold an empty record, so its fields are set here; for the
        // uploaded ones this repeats the same values.
        d.versionDocumentId = "Doc1";
        d.versionId = "V1";
        d.extension = "txt";
        d.reference = row.reference;
        // Each download may add exactly one line. Counting from the current state keeps the rows
        // independent of each other.
        const int linesBefore = linesWith("downloadFile failed with Error: ").size();
        const QString copy = download(d, recipientApp.path(), row.key);
        EXPECT_FALSE(QFileInfo::exists(copy));
        EXPECT_EQ(linesWith("downloadFile failed with Error: ").size(), linesBefore + 1);
        EXPECT_EQ(context().last(), "Reference=" + row.reference);
        // An empty folder means more than a missing copy: no package, work folder or partial file
        // may stay behind either.
        EXPECT_TRUE(tree(QFileInfo(copy).path()).isEmpty()) << tree(QFileInfo(copy).path()).join(", ").toStdString();
    }
    // The intact package still comes back.
    const BXVersionDocument d = published("Root/C1/V1/Good.txt.encrypted", package);
    // Shows that the failures above come from the damage or the key, and not from the way the test
    // packs and uploads.
    EXPECT_EQ(readFile(download(d, recipientApp.path())), "the document");
}

TEST_P(Downloading, APackageUnpacksToNoMoreThanItsRecordAndTheDeploymentAllow)
{
    // A few KiB of package that deflate 8 MiB of zeros.
    const QString plain = scratch() + "/zeros.bin";
    writeFile(plain, QByteArray(8 << 20, '\0'));
    ASSERT_TRUE(documentpackage::pack(plain, plain + ".encrypted", key()));
    const QByteArray bomb = readFile(plain + ".encrypted");
    // 8 MiB from less than 64 KiB is a ratio of more than 128 to 1. Without this check the package
    // might be large enough to justify its content, and the test would prove little.
    ASSERT_LT(bomb.size(), 64 * 1024);

    // Two bounds apply and the content must fit both. The first row breaks the record's bound, the
    // second the deployment's with 1 MiB against 8 MiB, and only the third meets both.
    struct Row { const char* label; qint64 recordSize; qint64 ceiling; bool comesBack; };
    const Row rows[] = {
        {"record of 3,000 bytes", 3000, DeploymentSettings::DefaultMaxDocumentSize, false},
        {"record agrees, over the deployment's bound", 8 << 20, 1 << 20, false},
        {"record and deployment agree", 8 << 20, DeploymentSettings::DefaultMaxDocumentSize, true},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        DocumentSettings settings;
        settings.maxDocumentSize = row.ceiling;
        // A service of its own for each row, because the ceiling comes from the settings passed to
        // the constructor. It shares the fixture's database.
        DocumentServices bounded(db, clock(), settings);
        // A new number for each row gives a new object and a new local name, so no row can find
        // the result of an earlier one.
        BXVersionDocument d = published(QStringLiteral("Root/C1/V1/Bomb%1.bin.encrypted").arg(++n), bomb);
        d.versionDocumentId = QStringLiteral("Bomb%1").arg(n);
        d.extension = "bin";
        d.size = row.recordSize;
        const QString folder = recipientApp.path() + "/C1/V1";
        const QString name = d.versionDocumentId + ".bin";
        const int failures = linesWith("downloadFile failed with Error: ").size();

        await(bounded.downloadFile(d.reference, folder, name, key(), d.size));

        EXPECT_EQ(QFileInfo::exists(folder + "/" + name), row.comesBack);
        const QStringList reported = linesWith("downloadFile failed with Error: ");
        // A refusal logs one line and a success none, so the expected count depends on the row.
        EXPECT_EQ(reported.size(), failures + (row.comesBack ? 0 : 1));
        if (row.comesBack)
            EXPECT_EQ(QFileInfo(folder + "/" + name).size(), 8 << 20);
        else
            EXPECT_TRUE(!reported.isEmpty() && reported.last().contains("more than the limit"))
                << reported.join("\n").toStdString();
        // Nothing half-made stays: no package, no work folder.
        for (const QString& path : tree(folder))
            EXPECT_TRUE(path.startsWith("Bomb") && !path.endsWith(".encrypted")) << path.toStdString();
        QFile::remove(folder + "/" + name);
    }
}

TEST_P(Downloading, TheCopyIsWriteProtectedAndKilledTransfersLeaveNothingBehind)
{
    const BXVersionDocument d = published("Root/C1/V1/Good.txt.encrypted", goodPackage());
    const QString folder = recipientApp.path() + "/C1/V1";
    // What a process killed while unpacking and while placing a copy leaves, dated back.
    const QString work = folder + "/.bx-0011223344556677.work";
    ASSERT_TRUE(QDir().mkpath(work));
    writeFile(work + "/archive.zip", "the plain archive");
    writeFile(folder + "/.Doc2.txt.a1b2c3d4e5f6.part", "half a copy");
    const timeval old[2] = {{1000000000, 0}, {1000000000, 0}};
    // The times are set after the files are written: creating archive.zip renews the time of the
    // work folder, which would then no longer look old.
    for (const QString& path : {work, folder + "/.Doc2.txt.a1b2c3d4e5f6.part"})
        ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), old), 0);

    const QString copy = download(d, recipientApp.path());

    EXPECT_EQ(readFile(copy), "the document");
    EXPECT_TRUE(writeProtected(copy));
    // Both leftovers must go, although the partial file belongs to Doc2 and the download was for
    // Doc1. The cleaning covers the folder and not just the document being fetched.
    EXPECT_EQ(tree(folder), QStringList{"Doc1.txt"});
}

// A crash can leave an unpacked copy under its final name shorter than its recorded size: the
// next reader fetches it again, and never hands out a cut copy. A copy without a recorded size
// (placed another way) is used as it stands.
TEST_P(Downloading, ACopyCutShortByACrashIsFetchedAgain)
{
    BXVersionDocument d = published("Root/C1/V1/Good.txt.encrypted", goodPackage());
    d.caseId = "C1";
    // This first fetch places the copy. The record was given no size, so the length that later
    // exposes a cut copy has to be noted when the copy is placed.
    auto fetched = await(documents.fetchLocalCopy(d, "C1", "V1", recipientApp.path(), key()));
    ASSERT_TRUE(fetched);
    EXPECT_EQ(readFile(*fetched), "the document");
    const QString copy = *fetched;

    // Cuts the 12 bytes of "the document" down to 3. Write access is lifted for the cut and taken
    // away again, so that only the length tells this copy from a good one.
    auto cutShort = [&copy] {
        ASSERT_TRUE(QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        ASSERT_TRUE(QFile(copy).resize(3));
        ASSERT_TRUE(QFile::setPermissions(copy, QFileDevice::ReadOwner));
    };
    cutShort();
    fetched = await(documents.fetchLocalCopy(d, "C1", "V1", recipientApp.path(), key()));
    ASSERT_TRUE(fetched);
    // The path must be the same as before: the cut file is replaced in its place, not joined by a
    // second copy.
    EXPECT_EQ(*fetched, copy);
    EXPECT_EQ(readFile(copy), "the document");
    EXPECT_TRUE(writeProtected(copy));

    // When the package does not come back, the cut copy is gone rather than used.
    cutShort();
    // Same document and same local name, but the reference leads to no object, so the cut copy
    // cannot be repaired.
    BXVersionDocument gone = d;
    gone.reference = "Root/C1/V1/Nothing.txt.encrypted";
    EXPECT_FALSE(await(documents.fetchLocalCopy(gone, "C1", "V1", recipientApp.path(), key())));
    EXPECT_FALSE(QFileInfo::exists(copy));

    QFile::remove(copy);
    // A newly written file has no recorded size. Its 11 bytes differ from the 12 in the package
    // and it is accepted all the same, so a missing size must not count as a cut copy.
    writeFile(copy, "placed here");
    fetched = await(documents.fetchLocalCopy(d, "C1", "V1", recipientApp.path(), key()));
    ASSERT_TRUE(fetched);
    EXPECT_EQ(readFile(*fetched), "placed here");
}

TEST_P(Downloading, UnsafeNamesAndReferencesTouchNothing)
{
    const BXVersionDocument good = published("Root/C1/V1/Good.txt.encrypted", goodPackage());
    const QString home = scratch() + "/home";
    // Four steps up from this folder lead to home, so the first row's name would put "escaped.txt"
    // inside the tree that is searched at the end.
    const QString folder = home + "/docs/app/C1/V1";
    struct Row { const char* label; QString reference; QString name; };
    const Row rows[] = {
        {"local name climbing out", good.reference, "../../../../escaped.txt"},
        {"local name with a backslash", good.reference, "a\\b.txt"},
        {"dot-dot name", good.reference, ".."},
        {"reference climbing out", "Root/../../../etc/passwd", "Doc1.txt"},
        {"absolute reference", "/etc/passwd", "Doc1.txt"},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // Some rows pair a good reference with a bad name, others a bad reference with a good
        // name, so each argument has to be checked by itself.
        await(documents.downloadFile(row.reference, folder, row.name, key(), 0));
        EXPECT_EQ(linesWith("downloadFile failed with Error: ").size(), ++n);
    }
    // Only the target folder and its parents may exist. "docs/app" is a beginning of
    // "docs/app/C1/V1" and passes; "docs/app/C1/V1/Doc1.txt" is longer and would fail.
    for (const QString& path : tree(home))
        EXPECT_TRUE(QString("docs/app/C1/V1").startsWith(path)) << path.toStdString();
}

} // namespace
} // namespace bx::test
