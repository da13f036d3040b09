// Intake of files from disk and document status: records, write-protected local copies,
// replacement of copies, and the failure convention per file.
#include "DocumentOpsFixture.h"

namespace bx::test {
namespace {

// The text after the last point becomes the extension: "report.final.docx" gives "report.final"
// and "docx". A name without a point gets the marker "-" rather than an empty extension, while a
// leading point counts like any other, so ".profile" has an empty name and the extension
// "profile".
TEST(SplitFileName, SplitsAtTheLastPoint)
{
    struct Row { QString file, name, extension; };
    const Row rows[] = {
        {"report.final.docx", "report.final", "docx"},
        {"a.b.c", "a.b", "c"},
        {"README", "README", "-"},
        {".profile", "", "profile"},
        {"notes.txt", "notes", "txt"},
    };
    for (const Row& row : rows) {
        const auto [name, extension] = DocumentServices::splitFileName(row.file);
        EXPECT_EQ(name, row.name) << row.file.toStdString();
        EXPECT_EQ(extension, row.extension) << row.file.toStdString();
    }
}

/// Intake into u1's draft V1 of case C1.
class Intake : public DocumentOps
{
protected:
    void SetUp() override { makeDraft(); }
};
BRIXEL_ON_EVERY_BACKEND(Intake);

TEST_P(Intake, TwoFilesGiveTwoRecordsAndWriteProtectedCopies)
{
    const auto a = sourceFile("a.b.c", "first content");
    // An empty file without a point in its name covers two edge cases at once: size 0 and the "-"
    // extension.
    const auto readme = sourceFile("README", "");
    const Timestamp before = Timestamp::now();
    await(documents.newFilesFromOS({a, readme}, "C1", "V1", appDirectory()));
    const Timestamp after = Timestamp::now();

    // This local list hides the fixture's service of the same name, so no service call can follow
    // in this body without qualifying it.
    auto documents = documentsOfDraft();
    ASSERT_EQ(documents.size(), 2u);
    // The records are sorted because the test assumes no order from the store. Capitals compare
    // below small letters, so "README" lands at index 0 and "a.b" at index 1.
    std::sort(documents.begin(), documents.end(), [](const auto& l, const auto& r) { return l.name < r.name; });
    const BXVersionDocument& first = documents[1];
    const BXVersionDocument& empty = documents[0];
    EXPECT_EQ(first.name, "a.b");
    EXPECT_EQ(first.extension, "c");
    EXPECT_EQ(first.size, 13);
    EXPECT_EQ(empty.name, "README");
    EXPECT_EQ(empty.extension, "-");
    EXPECT_EQ(empty.size, 0);
    // A fresh record is its own origin and has no package yet, hence the reference "-". Both
    // status fields start as Added, and the two times must be equal, not merely close.
    for (const BXVersionDocument& d : documents) {
        EXPECT_EQ(d.caseId, "C1");
        EXPECT_EQ(d.reference, "-");
        EXPECT_EQ(d.origin, d.versionDocumentId);
        EXPECT_EQ(d.status, DocumentStatus::Added);
        EXPECT_EQ(d.orgStatus, DocumentStatus::Added);
        EXPECT_EQ(d.created, d.lastUpdated);
        EXPECT_GE(d.created, before);
        EXPECT_LE(d.created, after);
        EXPECT_TRUE(writeProtected(localCopy(d))) << localCopy(d).toStdString();
    }
    EXPECT_EQ(readFile(localCopy(first)), "first content");
    // A name without "." gives a local copy named by the id alone, and it is empty.
    EXPECT_TRUE(QFileInfo(versionFolder() + "/" + empty.versionDocumentId).isFile());
    // QFileInfo gives size 0 for a missing file too, so this check means something only after the
    // isFile check above it.
    EXPECT_EQ(QFileInfo(localCopy(empty)).size(), 0);
    // Two entries in the folder mean that no temporary file or second copy stays beside the two
    // local copies.
    EXPECT_EQ(tree(versionFolder()).size(), 2) << tree(versionFolder()).join(", ").toStdString();
    EXPECT_TRUE(logLines().isEmpty());
}

TEST_P(Intake, AFailingFileIsReportedAndTheNextOneStillComesIn)
{
    // Built by hand, since the path must name nothing. The stated size of 5 matches no file.
    DocumentServices::InputFile gone{"gone.txt", scratch() + "/no-such-file.txt", 5};
    const auto kept = sourceFile("kept.txt", "kept");
    // The failing file comes first: the second can only arrive if the intake carries on after a
    // failure.
    await(documents.newFilesFromOS({gone, kept}, "C1", "V1", appDirectory()));

    const QStringList failures = linesWith("newFilesFromOS failed with Error: ");
    ASSERT_EQ(failures.size(), 1);
    EXPECT_EQ(context(), (QStringList{"caseId=C1", "versionId=V1"}));
    // The record written before the copy failed stays; only the second file has a copy.
    const auto documents = documentsOfDraft();
    ASSERT_EQ(documents.size(), 2u);
    // The records are told apart by what lies on disk, not by their order. The count is needed
    // because the checks inside the loop would never run if no copy existed.
    int copies = 0;
    for (const auto& d : documents)
        if (QFileInfo::exists(localCopy(d))) {
            ++copies;
            EXPECT_EQ(d.name, "kept");
            EXPECT_EQ(readFile(localCopy(d)), "kept");
        }
    EXPECT_EQ(copies, 1);
}

TEST_P(Intake, ReplacingADocumentDependsOnHowItEnteredTheVersion)
{
    // orgStatus tells how the document entered the version and must outlive the replacement,
    // because putting a removed document back restores that value.
    struct Row { const char* label; qint64 orgStatus; qint64 statusAfter; bool newLastUpdated; };
    const Row rows[] = {
        {"carried over", DocumentStatus::Unchanged, DocumentStatus::Updated, true},
        {"newly added", DocumentStatus::Added, DocumentStatus::Added, false},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const QString id = QStringLiteral("D%1").arg(++n);
        // The size of 111 differs from the 11 bytes of "new content", so the size check below can
        // tell a kept value from a measured one.
        const BXVersionDocument original = data.document({.id = id, .caseId = "C1", .versionId = "V1", .name = "plan", .extension = "txt", .status = row.orgStatus, .size = 111});
        // A write-protected copy already stands where the replacement goes.
        writeFile(localCopy(original), "old content");
        // The replacement has to get past the protection of the old copy. The assertion after it
        // makes sure that this obstacle really stands before the call.
        await(DocumentServices::denyWriteAccessToDocument(localCopy(original)));
        ASSERT_TRUE(writeProtected(localCopy(original)));

        const Timestamp before = Timestamp::now();
        await(documents.updateDocumentFromOS({sourceFile("plan.txt", "new content")}, "C1", "V1", original, appDirectory()));

        const auto after = record<BXVersionDocument>(DBServices::VersionDocuments, id);
        EXPECT_EQ(after.status, row.statusAfter);
        EXPECT_EQ(after.orgStatus, row.orgStatus);
        // A replacement leaves the recorded size at its intake value, even though the file on disk
        // now has 11 bytes.
        EXPECT_EQ(after.size, 111);
        EXPECT_EQ(after.created, original.created);
        EXPECT_EQ(after.name, "plan");
        EXPECT_EQ(after.extension, "txt");
        // Only a carried-over document gets a new time. One added in this same draft is still the
        // same addition, so its record keeps status and time.
        if (row.newLastUpdated) {
            EXPECT_GE(after.lastUpdated, before);
        } else {
            EXPECT_EQ(after.lastUpdated, original.lastUpdated);
        }
        EXPECT_EQ(readFile(localCopy(original)), "new content");
        EXPECT_TRUE(writeProtected(localCopy(original)));
    }
    EXPECT_TRUE(logLines().isEmpty()) << logLines().join("\n").toStdString();
}

TEST_P(Intake, AReplacementKeepsTheDocumentsLocalNameWhateverThePickedFileIsCalled)
{
    // Every copy of the document is found by its record: the picked file's extension, in
    // whatever case or form, never renames it.
    struct Row { const char* label; QString extension; qint64 orgStatus; QString picked; };
    // In the first row the record says "docx" and the picked file ends in ".DOCX": the copy must
    // stay E1.docx. In the third the record has "-", so the copy stays plain E3 although
    // "README.md" was picked.
    const Row rows[] = {
        {"capitals", "docx", DocumentStatus::Unchanged, "plan-v2.DOCX"},
        {"another type", "xls", DocumentStatus::Added, "plan-v2.xlsx"},
        {"document without extension", "-", DocumentStatus::Unchanged, "README.md"},
        {"file without extension", "txt", DocumentStatus::Added, "plan"},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const QString id = QStringLiteral("E%1").arg(++n);
        const BXVersionDocument original = data.document({.id = id, .caseId = "C1", .versionId = "V1", .name = "plan", .extension = row.extension, .status = row.orgStatus, .size = 8});
        writeFile(localCopy(original), "old copy");
        await(DocumentServices::denyWriteAccessToDocument(localCopy(original)));

        await(documents.updateDocumentFromOS({sourceFile(row.picked, "new content")}, "C1", "V1", original, appDirectory()));

        EXPECT_EQ(readFile(localCopy(original)), "new content");
        EXPECT_TRUE(writeProtected(localCopy(original)));
        // The pattern matches whatever starts with the id, hidden files included. A copy left
        // under the picked file's extension would show up as a second entry and fail the
        // comparison.
        const QStringList copies = QDir(versionFolder()).entryList({id + "*"}, QDir::Files | QDir::Hidden);
        EXPECT_EQ(copies, QStringList{QFileInfo(localCopy(original)).fileName()});
        EXPECT_EQ(record<BXVersionDocument>(DBServices::VersionDocuments, id).extension, row.extension);
    }
    EXPECT_TRUE(logLines().isEmpty()) << logLines().join("\n").toStdString();
}

TEST_P(Intake, AReplacementThatCannotBeCopiedKeepsTheOldCopy)
{
    const BXVersionDocument original = data.document({.id = "F1", .caseId = "C1", .versionId = "V1", .name = "plan", .extension = "txt", .status = DocumentStatus::Added, .size = 8});
    writeFile(localCopy(original), "old copy");
    DocumentServices::InputFile gone = sourceFile("plan.txt", "new content");
    // sourceFile has already filled in name, path and size, so the entry looks complete and only
    // reading its content can fail.
    QFile::remove(gone.path);

    await(documents.updateDocumentFromOS({gone}, "C1", "V1", original, appDirectory()));

    // The logged text says "updateDocumentsFromOS", while the method called is
    // updateDocumentFromOS. Searches in the log need the logged spelling.
    EXPECT_EQ(linesWith("updateDocumentsFromOS failed with Error: ").size(), 1);
    // This holds only if the old copy stays in place until the new content can take over; removing
    // it first would lose the document here.
    EXPECT_EQ(readFile(localCopy(original)), "old copy");
}

TEST_P(Intake, TakingOutAndPuttingBackRestoresTheOriginalStatus)
{
    // An updated carried-over document comes back as unchanged; an added one as added.
    struct Row { qint64 status; qint64 orgStatus; };
    const Row rows[] = {{DocumentStatus::Updated, DocumentStatus::Unchanged}, {DocumentStatus::Added, DocumentStatus::Added}};
    int n = 0;
    for (const Row& row : rows) {
        const QString id = QStringLiteral("S%1").arg(++n);
        BXVersionDocument d = data.document({.id = id, .caseId = "C1", .versionId = "V1", .name = "x", .extension = "pdf", .status = row.status, .size = 1});
        // The stored orgStatus is patched separately so that it can differ from status, and the
        // local record is then brought into line with it.
        patch(DBServices::VersionDocuments, id, Document{{"orgStatus", row.orgStatus}});
        d.orgStatus = row.orgStatus;
        await(documents.deleteVersionDocument(d));
        // Taking a document out only marks its record. The record has to survive for the later
        // call to put it back.
        EXPECT_EQ(record<BXVersionDocument>(DBServices::VersionDocuments, id).status, DocumentStatus::Removed);
        await(documents.undeleteVersionDocument(d));
        EXPECT_EQ(record<BXVersionDocument>(DBServices::VersionDocuments, id).status, row.orgStatus);
    }
}

TEST_P(Intake, StatusChangesOfAMissingRecordAreReported)
{
    // The record exists only in memory, so both calls name an id that the store does not hold.
    // Neither hands an error back to the test; the log is where the failures show.
    BXVersionDocument ghost;
    ghost.versionDocumentId = "NoSuchDocument";
    ghost.orgStatus = DocumentStatus::Added;
    await(documents.deleteVersionDocument(ghost));
    await(documents.undeleteVersionDocument(ghost));
    const QStringList lines = logLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith("deleteVersionDocument failed with Error: "));
    EXPECT_TRUE(lines[1].startsWith("undeleteVersionDocument failed with Error: "));
    // Each failed call adds its own context entry, so the same id appears twice.
    EXPECT_EQ(context(), (QStringList{"versionDocumentId=NoSuchDocument", "versionDocumentId=NoSuchDocument"}));
}

TEST_P(Intake, UnsafeIdsAndExtensionsWriteNothingOutsideTheApplicationFolder)
{
    // The application folder sits two levels below a folder the test watches.
    const QString home = scratch() + "/home";
    const QString app = home + "/docs/app";
    ASSERT_TRUE(QDir().mkpath(app));
    const auto source = sourceFile("evil.txt", "payload");

    await(documents.newFilesFromOS({source}, "../../..", "V1", app));
    // Joined to the application folder, this version id would resolve to "x" inside "docs", which
    // lies in the watched tree but outside "docs/app".
    await(documents.newFilesFromOS({source}, "C1", "V1/../../../x", app));
    EXPECT_EQ(linesWith("newFilesFromOS failed with Error: ").size(), 2);
    // Bad ids are refused before a record is written. A source file that cannot be copied is
    // different: its record is stored first and stays.
    EXPECT_EQ(count(DBServices::VersionDocuments), 0);

    BXVersionDocument badExtension = data.document({.id = "D1", .caseId = "C1", .versionId = "V1", .name = "x", .extension = "../../x", .status = DocumentStatus::Unchanged, .size = 1});
    BXVersionDocument badId = data.document({.id = "D2", .caseId = "C1", .versionId = "V1", .name = "x", .extension = "txt", .status = DocumentStatus::Added, .size = 1});
    // Only the record in memory gets the bad id; D2 stays as stored. From docs/app/C1/V1, four
    // steps up lead to the watched home folder, so a stray file would be found there.
    badId.versionDocumentId = "../../../../escaped";
    await(documents.updateDocumentFromOS({source}, "C1", "V1", badExtension, app));
    await(documents.updateDocumentFromOS({source}, "C1", "V1", badId, app));
    EXPECT_EQ(linesWith("updateDocumentsFromOS failed with Error: ").size(), 2);
    // The carried-over record was not marked updated either: the check comes first.
    EXPECT_EQ(record<BXVersionDocument>(DBServices::VersionDocuments, "D1").status, DocumentStatus::Unchanged);

    for (const QString& path : tree(home))
        EXPECT_TRUE(path == "docs" || path == "docs/app" || path.startsWith("docs/app/")) << path.toStdString();
    // Stricter than the loop above: not even a case or version folder may be created before the
    // names are checked.
    EXPECT_TRUE(tree(app).isEmpty()) << tree(app).join(", ").toStdString();
}

} // namespace
} // namespace bx::test
