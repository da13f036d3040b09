// The summary of a case and its export against a real local cloud: what is gathered, what the
// PDF says (read back with poppler), the archive's layout and names (read back with unzip and
// libzip), downloads of missing copies and their failure, and the two entries that build the
// PDF and export a case each in one call. No widget is involved.
#include "SummarySeed.h"

#include "OpsFixture.h"
#include "documents/DocumentServices.h"
#include "documents/summary/SummaryExport.h"
#include "documents/summary/SummaryPdf.h"
#include "documents/summary/VersionSummary.h"
#include "lib/base/FolderAssets.h"
#include "tests/support/StagedAssets.h"

#include <QDirIterator>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-page.h>
#include <zip.h>

#include <algorithm>
#include <map>
#include <memory>

using namespace bx;
using namespace bx::test;
using Copy = SummarySeed::Copy;

namespace {

// The seed and the calls that plan, export or count changes are all given this one key. A test
// that used another key for one side would no longer describe a single user's store.
const QByteArray Key(32, '\x5a');
const QString Ann = QStringLiteral("Ann Lee");
const QString Bob = QStringLiteral("Bob Roe");
// Given name first, then family name: the order in which the summary joins firstName and lastName,
// for Korean names as well.
const QString Minjun = QStringLiteral("민준 김");

/// The PDF's pages as poppler reads them.
std::unique_ptr<poppler::document> openPdf(const QByteArray& pdf)
{
    // Poppler reads straight from the given buffer and does not copy it, so the byte array must
    // outlive the returned document. Callers therefore keep the PDF in a named variable. The
    // result is null when the bytes are no PDF.
    return std::unique_ptr<poppler::document>(poppler::document::load_from_raw_data(pdf.constData(), pdf.size()));
}

/// Every non-empty line of text of the PDF, page after page, in reading order.
QStringList pdfLines(const QByteArray& pdf)
{
    QStringList lines;
    // Bytes that do not load give a single marker line instead of a crash, so the comparison in
    // the test fails and prints the marker.
    auto document = openPdf(pdf);
    if (!document)
        return {QStringLiteral("<not a PDF>")};
    for (int i = 0; i < document->pages(); ++i) {
        // The caller owns a page made by create_page, hence the unique_ptr.
        std::unique_ptr<poppler::page> page(document->create_page(i));
        // The empty rectangle stands for the whole page. The raw order keeps the text in the order
        // it was drawn, which is what the tests compare; a layout-preserving mode would insert
        // spacing of its own.
        const auto utf8 = page->text(poppler::rectf(), poppler::page::raw_order_layout).to_utf8();
        // The UTF-8 result is a byte vector without a terminating zero, so its length has to be
        // passed along.
        for (const QString& line : QString::fromUtf8(utf8.data(), qsizetype(utf8.size())).split(QLatin1Char('\n'))) {
            if (!line.trimmed().isEmpty())
                lines.append(line.trimmed());
        }
    }
    return lines;
}

QByteArray readFile(const QString& path)
{
    // A file that cannot be opened gives a marker text, not an empty array, so it can't be taken
    // for an empty file.
    QFile in(path);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray("<unreadable>");
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    // ASSERT_TRUE returns from the function it stands in, so it needs a void helper and ends only
    // this helper, not the calling test. The file is flushed and closed when it goes out of scope,
    // so a caller can read it right after the call.
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    out.write(bytes);
}

std::string show(const QStringList& lines)
{
    return lines.join(QLatin1Char('\n')).toStdString();
}

// GoogleTest builds a new fixture for each test, so no test sees records or local copies seeded
// through another's members. The base is constructed before the members below, which take the
// database, clock and cloud in their initializers.
class SummaryExportTest : public LocalStoreOps
{
protected:
    // Runs on the same database that the tests hand to the gathering functions, with default
    // settings.
    DocumentServices documents{db, temp.clock(), DocumentSettings{}};

    SummaryPdfFonts fonts() const
    {
        // Loaded for Korean because the seeded history has Hangul in a user's name and in a
        // document's name, and the PDF test expects an embedded CJK face.
        const FolderAssets assets(stagedAssetRoot());
        return SummaryPdfFonts::load(assets, QStringLiteral("ko"));
    }

    /// Case C1 "Q3: plans/budget?" seen by u1 (Ann): V0 without her, V1 and V2 with her, her
    /// draft V3 and V4 after it. See the expectations in the tests for what each holds.
    BXCase seedHistory()
    {
        // Four users have records. The id u9, a recipient of V2, gets none on purpose, to show
        // what a summary prints for an unknown user.
        seed.user({.id = "u1", .firstName = "Ann", .lastName = "Lee"});
        seed.user({.id = "u2", .firstName = "Bob", .lastName = "Roe"});
        seed.user({.id = "u3", .firstName = "민준", .lastName = "김"});
        seed.user({.id = "u4", .firstName = "Carl", .lastName = "Diaz"});
        // The name holds a colon, a slash and a question mark. The PDF title shows them unchanged,
        // while the archive's folder and PDF names have each replaced by a dash.
        const BXCase c = seed.caseOf({.id = "C1", .name = "Q3: plans/budget?", .participants = {"u2", "u1", "u3", "u4"}});

        // Stored out of order: the summary sorts by published time.
        const BXVersion v2 = seed.version({.id = "V2", .caseId = "C1", .author = Ann, .participants = {"u1", "u2", "u3"}, .published = Timestamp::fromDateTime(march4(17, 40, 5))});
        // u1 is no participant here, so Ann's summary shows this version with date, note and
        // sender only, and her export neither contains nor counts it.
        const BXVersion v0 = seed.version({.id = "V0", .caseId = "C1", .author = "Carl Diaz", .participants = {"u4", "u2"}, .published = Timestamp::fromDateTime(march4(9, 0, 0)), .note = "Kick-off"});
        // The first version Ann takes part in. It gets number 1 in her export and has no table of
        // changes, since V0 does not count as her previous version.
        const BXVersion v1 = seed.version({.id = "V1", .caseId = "C1", .author = Bob, .participants = {"u2", "u1", "u3"}, .published = Timestamp::fromDateTime(march4(10, 15, 30)), .note = "First draft of the plan"});
        // A draft published between V2 and V4. The summary omits it, yet it uses up number 3 in
        // the export, so V4 is folder 4.
        const BXVersion v3 = seed.version({.id = "V3", .caseId = "C1", .author = Ann, .participants = {"u1"}, .draft = true, .published = Timestamp::fromDateTime(march4(18, 0, 0))});
        // Its table of changes compares it with V2, not with the draft that lies between them.
        const BXVersion v4 = seed.version({.id = "V4", .caseId = "C1", .author = Bob, .participants = {"u2", "u1"}, .published = Timestamp::fromDateTime(march4(18, 30, 0))});

        // Neither this document nor the two recipients below may show up for Ann: her lines for V0
        // read "Recipients: (0):" and "Documents: (0):".
        seed.document(v0, {.id = "A1", .name = "agenda", .extension = "txt", .status = DocumentStatus::Added}, "agenda");
        seed.recipient(v0, {.id = "Q1", .userId = "u4", .sender = true, .status = RecipientStatus::Added});
        seed.recipient(v0, {.id = "Q2", .userId = "u2", .sender = false, .status = RecipientStatus::Added});

        seed.document(v1, {.id = "D1", .name = "report", .extension = "docx", .status = DocumentStatus::Added}, "report one");
        // The extension "-" stands for none: the summary prints README without a dot, and the
        // local copy is V1/D2.
        seed.document(v1, {.id = "D2", .name = "README", .extension = "-", .status = DocumentStatus::Added}, "read me");
        // The same full name as D1 within one version. The summary lists both alike; the archive
        // can't hold two equal entries, so this one becomes "report (2).docx".
        seed.document(v1, {.id = "D3", .name = "report", .extension = "docx", .status = DocumentStatus::Added}, "report two");
        // A name that would climb out of its folder if used as a path. The PDF prints it as it is,
        // and the archive entry is "..-..-x".
        seed.document(v1, {.id = "D4", .name = "../../x", .extension = "-", .status = DocumentStatus::Added}, "climbing");
        seed.recipient(v1, {.id = "R1", .userId = "u2", .sender = true, .status = RecipientStatus::Added});
        seed.recipient(v1, {.id = "R2", .userId = "u1", .sender = false, .status = RecipientStatus::Added});
        seed.recipient(v1, {.id = "R3", .userId = "u3", .sender = false, .status = RecipientStatus::Added});

        // None of the V2 documents names an origin in V1. The document list thus says Updated by
        // the record's own status, while the table of changes treats report.docx as Added and the
        // V1 documents as Removed.
        seed.document(v2, {.id = "E1", .name = "report", .extension = "docx", .status = DocumentStatus::Updated}, "report three");
        seed.document(v2, {.id = "E2", .name = "README", .extension = "-", .status = DocumentStatus::Unchanged}, "read me");
        // A removed document reads "Deleted" in the version's document list. It has no origin in
        // V1, so it is absent from the table of changes, and the export leaves it out.
        seed.document(v2, {.id = "E3", .name = "old", .extension = "txt", .status = DocumentStatus::Removed}, "old");
        // The one document seeded with Copy::Stored: it has no local copy at first, so the export
        // has to download it.
        seed.document(v2, {.id = "E4", .name = "budget", .extension = "xlsx", .status = DocumentStatus::Added}, "budget figures", Copy::Stored);
        seed.recipient(v2, {.id = "S1", .userId = "u1", .sender = true, .status = RecipientStatus::Added});
        // CarriedOver reads "Unchanged" in the summary, the same word as for an unchanged
        // document.
        seed.recipient(v2, {.id = "S2", .userId = "u2", .sender = false, .status = RecipientStatus::CarriedOver});
        seed.recipient(v2, {.id = "S3", .userId = "u3", .sender = false, .status = RecipientStatus::CarriedOver});
        seed.recipient(v2, {.id = "S4", .userId = "u9", .sender = false, .status = RecipientStatus::Added}); // no user record

        seed.document(v3, {.id = "F1", .name = "draft", .extension = "txt", .status = DocumentStatus::Added}, "draft");
        seed.recipient(v3, {.id = "T1", .userId = "u1", .sender = true, .status = RecipientStatus::Added});

        // Name and content are both Hangul, so this document exercises the CJK font in the PDF and
        // the UTF-8 entry names in the archive.
        seed.document(v4, {.id = "G1", .name = "보고서", .extension = "txt", .status = DocumentStatus::Added}, "최종 보고서");
        seed.recipient(v4, {.id = "W1", .userId = "u2", .sender = true, .status = RecipientStatus::Added});
        seed.recipient(v4, {.id = "W2", .userId = "u1", .sender = false, .status = RecipientStatus::Added});
        return c;
    }

    // Works on the same application folder and key that the tests pass to the export, so a copy
    // seeded as C1/V1/D1.docx is found there by the plan.
    SummarySeed seed{temp.cloud(), appDirectory(), Key};
};

Timestamp at(int hour, int minute, int second)
{
    // All test times fall on 4 March 2024, which the summary prints day first as 04/03/2024.
    return Timestamp::fromDateTime(march4(hour, minute, second));
}

/// The text lines of the summary PDF of seedHistory() as u1 (Ann) sees it.
QStringList historyLines()
{
    // Shared by the test that gathers and lays out in two steps and the one that uses the single
    // call, so both must give the same text. The counts follow from the seed: V2 has four
    // recipient records but lists three, as the sender is left out; its seven changes are three
    // documents added and four of V1 removed. V4 has four changes, one added and three removed:
    // old.txt, already deleted in V2, is not reported again.
    return {
        "Case: Q3: plans/budget?",
        "Published on: 04/03/2024 at 09:00:00",
        "Note:", "Kick-off",
        "Sender:", "Carl Diaz",
        "Recipients: (0):",
        "Documents: (0):",
        "Published on: 04/03/2024 at 10:15:30",
        "Note:", "First draft of the plan",
        "Sender:", "Bob Roe",
        "Recipients: (2):", "Ann Lee - Added", "민준 김 - Added",
        "Documents: (4):", "report.docx - Added", "README - Added", "report.docx - Added", "../../x - Added",
        // An empty note has no "Note:".
        "Published on: 04/03/2024 at 17:40:05",
        "Sender:", "Ann Lee",
        "Recipients: (3):", "Bob Roe - Unchanged", "민준 김 - Unchanged", "u9 - Added",
        "Documents: (4):", "report.docx - Updated", "README - Unchanged", "old.txt - Deleted", "budget.xlsx - Added",
        // Against V1, the previous version Ann took part in: other origins, so other documents.
        "Changes since the previous version: (7):", "report.docx - Added", "README - Added", "budget.xlsx - Added",
        "report.docx - Removed", "README - Removed", "report.docx - Removed", "../../x - Removed",
        "Published on: 04/03/2024 at 18:30:00",
        "Sender:", "Bob Roe",
        "Recipients: (1):", "Ann Lee - Added",
        "Documents: (1):", "보고서.txt - Added",
        "Changes since the previous version: (4):", "보고서.txt - Added", "report.docx - Removed", "README - Removed",
        "budget.xlsx - Removed",
    };
}

/// Every entry of the ZIP archive at `path` by name, with its bytes.
std::map<QString, QByteArray> zipContents(const QString& path)
{
    std::map<QString, QByteArray> contents;
    int openError = 0;
    // ZIP_CHECKCONS makes libzip run extra consistency checks on the archive and refuse to open it
    // if they fail, so a damaged directory shows up here and not as odd content.
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &openError);
    // The failure becomes a map entry holding libzip's error code, so a comparison with the
    // expected contents fails and prints the reason.
    if (!archive)
        return {{QStringLiteral("<not a ZIP archive>"), QByteArray::number(openError)}};
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        // The entry is opened only when its stat succeeded, because the size read below comes from
        // that stat.
        zip_file_t* entry = zip_stat_index(archive, zip_uint64_t(i), 0, &stat) == 0
            ? zip_fopen_index(archive, zip_uint64_t(i), 0)
            : nullptr;
        // The index in the marker keeps several unreadable entries apart, since a map holds each
        // key once.
        if (!entry) {
            contents.emplace(QStringLiteral("<unreadable entry %1>").arg(i), QByteArray());
            continue;
        }
        // The size is the uncompressed one, so a single read can fetch the whole entry.
        QByteArray bytes(qsizetype(stat.size), Qt::Uninitialized);
        const zip_int64_t got = zip_fread(entry, bytes.data(), stat.size);
        zip_fclose(entry);
        // zip_fread returns -1 on error. The max turns that into an empty array, and a short read
        // is cut to the bytes received, so uninitialized memory never reaches the result.
        bytes.truncate(qsizetype(std::max<zip_int64_t>(got, 0)));
        // The name belongs to the archive and is gone after zip_close, so it is copied into a
        // QString here.
        contents.emplace(QString::fromUtf8(stat.name), bytes);
    }
    zip_close(archive);
    return contents;
}

} // namespace

TEST_F(SummaryExportTest, GathersEverySentVersionAsTheUserTakesPartInIt)
{
    const BXCase c = seedHistory();
    const auto summaries = bx::test::await(gatherVersionSummaries(db, c.caseId, "u1"));

    // Each summary lists sender, note, time, recipients, documents and the table of changes. The
    // table is optional: nullopt means Ann has no earlier version to compare with, which differs
    // from a table without rows. The third field of a row is the count of changed passages, empty
    // here because no counter is passed.
    const std::vector<VersionSummary> expected = {
        // Ann takes no part: date, note and sender only.
        {"Carl Diaz", "Kick-off", at(9, 0, 0), {}, {}, std::nullopt},
        {Bob,
         "First draft of the plan",
         at(10, 15, 30),
         {{Ann, "Added"}, {Minjun, "Added"}},
         {{"report.docx", "Added"}, {"README", "Added"}, {"report.docx", "Added"}, {"../../x", "Added"}},
         std::nullopt},
        // The sender is not listed; a user without a record is named by the id.
        {Ann,
         "",
         at(17, 40, 5),
         {{Bob, "Unchanged"}, {Minjun, "Unchanged"}, {"u9", "Added"}},
         {{"report.docx", "Updated"}, {"README", "Unchanged"}, {"old.txt", "Deleted"}, {"budget.xlsx", "Added"}},
         std::vector<RoundDocSummary>{{"report.docx", "Added", {}},
                                      {"README", "Added", {}},
                                      {"budget.xlsx", "Added", {}},
                                      {"report.docx", "Removed", {}},
                                      {"README", "Removed", {}},
                                      {"report.docx", "Removed", {}},
                                      {"../../x", "Removed", {}}}},
        // The draft V3 is left out.
        {Bob,
         "",
         at(18, 30, 0),
         {{Ann, "Added"}},
         {{"보고서.txt", "Added"}},
         std::vector<RoundDocSummary>{
             {"보고서.txt", "Added", {}}, {"report.docx", "Removed", {}}, {"README", "Removed", {}}, {"budget.xlsx", "Removed", {}}}},
    };
    // Comparing whole vectors also fixes the number of versions and their order, oldest first,
    // although the seed stored V2 before V0 and V1.
    EXPECT_EQ(summaries, expected);
}

TEST_F(SummaryExportTest, PdfHoldsTheSummaryLinesInOrder)
{
    const BXCase c = seedHistory();
    const auto summaries = bx::test::await(gatherVersionSummaries(db, c.caseId, "u1"));
    // The layout takes only the case name, the gathered summaries and the fonts; it has no access
    // to the store.
    const QByteArray pdf = layoutSummaryPdf(c.name, summaries, fonts());

    EXPECT_EQ(pdfLines(pdf), historyLines()) << show(pdfLines(pdf));

    // Every face is embedded, the CJK one included.
    auto document = openPdf(pdf);
    // Stops the test before the null pointer would be used below.
    ASSERT_TRUE(document);
    const auto fontsUsed = document->fonts();
    ASSERT_FALSE(fontsUsed.empty());
    bool cjk = false;
    // An embedded font makes the PDF look the same on a machine without it. The flag collects
    // whether at least one face has CJK in its name, which the Hangul text requires.
    for (const auto& font : fontsUsed) {
        EXPECT_TRUE(font.is_embedded()) << font.name();
        cjk = cjk || QString::fromStdString(font.name()).contains("CJK");
    }
    EXPECT_TRUE(cjk);
    // A4 portrait.
    std::unique_ptr<poppler::page> first(document->create_page(0));
    // In points, at 72 to the inch: 210 mm / 25.4 * 72 = 595.28 and 297 mm / 25.4 * 72 = 841.89.
    EXPECT_NEAR(first->page_rect().width(), 595.28, 0.5);
    EXPECT_NEAR(first->page_rect().height(), 841.89, 0.5);
}

TEST_F(SummaryExportTest, SummaryPdfOfACaseIsBuiltFromTheStoreInOneCall)
{
    // The one entry the summary screen and the command-line client build their PDF with.
    const BXCase c = seedHistory();
    // Gathers and lays out in one step, and must give the very lines of the two-step way.
    const QByteArray pdf = bx::test::await(buildSummaryPdf(db, c.caseId, c.name, "u1", fonts()));
    EXPECT_EQ(pdfLines(pdf), historyLines()) << show(pdfLines(pdf));
}

// A round with a replaced, an unchanged, a removed and an added document: its table in the
// summary, with the changed passages of the replaced one counted on the two local copies.
TEST_F(SummaryExportTest, RoundTablesListEveryDocumentOfTheRoundWithItsChanges)
{
    seed.user({.id = "u1", .firstName = "Ann", .lastName = "Lee"});
    const BXCase c = seed.caseOf({.id = "C9", .name = "Rounds", .participants = {"u1"}});
    const BXVersion v1 = seed.version({.id = "V1", .caseId = "C9", .author = Ann, .participants = {"u1"}, .published = at(9, 0, 0)});
    const BXVersion v2 = seed.version({.id = "V2", .caseId = "C9", .author = Ann, .participants = {"u1"}, .published = at(10, 0, 0)});
    // The references are spelled out in this test because the documents of the second version
    // point back at stored copies of the first.
    seed.document(v1, {.id = "P1", .name = "plan", .extension = "txt", .reference = "Root/C9/V1/P1"}, "alpha\nbeta\ngamma\n");
    seed.document(v1, {.id = "K1", .name = "kept", .extension = "txt", .reference = "Root/C9/V1/K1"}, "same");
    seed.document(v1, {.id = "G1", .name = "gone", .extension = "txt", .reference = "Root/C9/V1/G1"}, "gone");
    // The origin P1 ties this document to its predecessor, which makes the row "Replaced". Two
    // separate passages differ: beta became BETA, and delta was added at the end, so the count is
    // 2.
    seed.document(v2, {.id = "P2", .name = "plan", .extension = "txt", .status = DocumentStatus::Updated, .origin = "P1", .reference = "Root/C9/V2/P2"},
                  "alpha\nBETA\ngamma\ndelta\n");
    // Has its own id but the reference of K1: an unchanged document goes on using the copy stored
    // with the first version.
    seed.document(v2, {.id = "K2", .name = "kept", .extension = "txt", .status = DocumentStatus::Unchanged, .origin = "K1", .reference = "Root/C9/V1/K1"}, "same");
    // With an origin in the earlier version, a removed document does get a row in the table,
    // unlike old.txt in the seeded history.
    seed.document(v2, {.id = "G2", .name = "gone", .extension = "txt", .status = DocumentStatus::Removed, .origin = "G1", .reference = "Root/C9/V1/G1"}, "gone");
    // Without an origin there is nothing to compare with, so its row is "Added" and has no count.
    seed.document(v2, {.id = "N2", .name = "new", .extension = "csv", .reference = "Root/C9/V2/N2"}, "a;b\n");

    // Gathering calls this with a document and its predecessor, each with its version. The lambda
    // adds the case id, folder and key that countChanges also needs; the case id is fixed, so it
    // fits this test's case only.
    const ChangeCounter counter = [this](BXVersionDocument earlier, BXVersion earlierVersion, BXVersionDocument later,
                                         BXVersion laterVersion) {
        return documents.countChanges(earlier, earlierVersion.versionId, later, laterVersion.versionId, "C9",
                                      appDirectory(), Key);
    };
    const auto summaries = bx::test::await(gatherVersionSummaries(db, c.caseId, "u1", counter));
    // An assertion, not an expectation, because the next lines index both elements.
    ASSERT_EQ(summaries.size(), 2u);
    EXPECT_FALSE(summaries[0].round); // nothing before the first version
    // In the store's order of the later version's records (by id).
    const std::vector<RoundDocSummary> round = {
        {"gone.txt", "Removed", {}}, {"kept.txt", "Unchanged", {}}, {"new.csv", "Added", {}}, {"plan.txt", "Replaced", 2}};
    // Only the replaced document carries a number; the other rows leave the count empty.
    EXPECT_EQ(summaries[1].round, round);

    const QByteArray pdf = bx::test::await(buildSummaryPdf(db, c.caseId, c.name, "u1", fonts(), counter));
    const QStringList lines = pdfLines(pdf);
    const QStringList table = {"Changes since the previous version: (4):", "gone.txt - Removed", "kept.txt - Unchanged",
                               "new.csv - Added", "plan.txt - Replaced, 2 changes"};
    // V2 is the last version and its table is the last thing printed for it, so the final five
    // lines of the PDF are the heading and the four rows. Only the replaced row ends in ", 2
    // changes".
    EXPECT_EQ(lines.mid(lines.size() - table.size()), table) << show(lines);
}

TEST_F(SummaryExportTest, CaseWithOnlyADraftGivesTheTitleAlone)
{
    seed.user({.id = "u1", .firstName = "Ann", .lastName = "Lee"});
    const BXCase c = seed.caseOf({.id = "C2", .name = "Lone case", .participants = {"u1"}});
    // The draft has a note and a document, so the test shows that neither reaches the summary even
    // when nothing else would be printed.
    const BXVersion draft = seed.version({.id = "V1", .caseId = "C2", .author = Ann, .participants = {"u1"}, .draft = true, .published = Timestamp::fromDateTime(march4(9, 0, 0)), .note = "note"});
    seed.document(draft, {.id = "D1", .name = "a", .extension = "txt", .status = DocumentStatus::Added}, "a");

    const auto summaries = bx::test::await(gatherVersionSummaries(db, c.caseId, "u1"));
    EXPECT_TRUE(summaries.empty());
    const QByteArray pdf = layoutSummaryPdf(c.name, summaries, fonts());
    EXPECT_EQ(pdfLines(pdf), QStringList{"Case: Lone case"});
    // A summary without versions still makes a page, which holds the title.
    EXPECT_EQ(openPdf(pdf)->pages(), 1);
}

TEST_F(SummaryExportTest, LongTextsWrapWithinTheMarginsOverAsManyPagesAsNeeded)
{
    // 51 characters repeated 12 times give 612, far more than fits on one line.
    const QString longNote = QString("The plan for the third quarter needs another look. ").repeated(12);
    const QString unbroken = QString("x").repeated(180); // no place to break a line
    std::vector<VersionSummary> versions;
    // Twelve versions, one minute apart from 09:00 to 09:11, each with a long note and a long
    // name, so that page breaks fall at different places within a version.
    for (int i = 0; i < 12; ++i) {
        versions.push_back({QString("Sender %1").arg(i),
                            longNote,
                            at(9, i, 0),
                            {{"Jane Roe", "Added"}},
                            {{unbroken + ".docx", "Added"}, {"plain.txt", "Unchanged"}},
                            std::nullopt});
    }
    const QByteArray pdf = layoutSummaryPdf("Long history", versions, fonts());
    auto document = openPdf(pdf);
    ASSERT_TRUE(document);
    // A lower bound, since the exact number of pages depends on the metrics of the fonts.
    EXPECT_GE(document->pages(), 3);

    // Nothing is drawn into the margins of 2 cm.
    constexpr double Margin = 56.69, Width = 595.28, Height = 841.89, Slack = 0.5;
    // 2 cm are 2 / 2.54 * 72 = 56.69 points. Text may thus reach 595.28 - 56.69 = 538.59 to the
    // right and 841.89 - 56.69 = 785.20 downwards, give or take the half point of slack for
    // rounding.
    for (int i = 0; i < document->pages(); ++i) {
        std::unique_ptr<poppler::page> page(document->create_page(i));
        for (const auto& box : page->text_list()) {
            const auto r = box.bbox();
            EXPECT_GE(r.left(), Margin - Slack) << "page " << i;
            EXPECT_LE(r.right(), Width - Margin + Slack) << "page " << i;
            EXPECT_GE(r.top(), Margin - Slack) << "page " << i;
            EXPECT_LE(r.bottom(), Height - Margin + Slack) << "page " << i;
        }
    }
    // Wrapped, not cut: all of the text is there, version after version.
    const QStringList lines = pdfLines(pdf);
    for (const QString& line : lines)
        EXPECT_FALSE(line.contains(unbroken)) << "an unbroken name must wrap";
    // Joining the lines without a separator puts the pieces of a wrapped name back together.
    // Spaces are removed only in the second copy, which is why the name is looked up there as
    // ".docx-Added" and the date heading in the first.
    const QString text = lines.join("");
    QString squeezed = text;
    squeezed.remove(' ');
    EXPECT_EQ(squeezed.count(unbroken + ".docx-Added"), 12);
    EXPECT_EQ(text.count("Published on: "), 12);
    // Compares the first and the last sender, since "Sender 1" would also match the start of
    // "Sender 10" and "Sender 11".
    EXPECT_TRUE(text.indexOf("Sender 0") < text.indexOf("Sender 11"));
}

TEST(SummaryNames, SanitizeFolderName)
{
    // Each of the nine characters in the third case turns into a dash of its own, with no merging,
    // and outer white space is trimmed. Commas, semicolons, brackets, dots and non-Latin letters
    // stay.
    const std::vector<std::pair<QString, QString>> cases = {
        {"Q3: plans/budget?", "Q3- plans-budget-"},
        {"  padded name \t\n", "padded name"},
        {"<>:\"/\\|?*", "---------"},
        {"v1.2, final; (draft) 한국어 案件", "v1.2, final; (draft) 한국어 案件"},
        {" a | b ", "a - b"},
        {"04/03/2024 at 17:40:05", "04-03-2024 at 17-40-05"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(sanitizeFolderName(in), out) << in.toStdString();
}

TEST(SummaryNames, SafeEntryPart)
{
    // A part may not be empty, "." or "..", as those would name the folder itself or its parent;
    // three dots are an ordinary name. Controls go before that check, so a control followed by "."
    // gives "-". The limit counts bytes: 235 + 5 for ".docx" is 240; a Hangul syllable takes 3, so
    // 80 fit, or 78 with ".txt" (238, while 79 would make 241); an emoji takes 4, so 60 fit. The
    // long tail after "a." is no short extension and is simply cut.
    const std::vector<std::pair<QString, QString>> cases = {
        {"../../x", "..-..-x"},  {"..", "--"},         {".", "-"},        {"", "-"},
        {"a\\b/c", "a-b-c"},     {"...", "..."},       {".hidden", ".hidden"},
        {"report v2.docx", "report v2.docx"}, {QString("a") + QChar(0) + "b", "a-b"},
        // Bidirectional controls are dropped: "invoice<RLO>txt.exe" would show as "invoiceexe.txt".
        {QString("invoice") + QChar(0x202E) + "txt.exe", "invoicetxt.exe"},
        {QString("a") + QChar(0x200E) + QChar(0x200F) + QChar(0x061C) + "b" + QChar(0x2066) + QChar(0x2069) + QChar(0x202A), "ab"},
        {QString(QChar(0x202E)) + ".", "-"},
        // Parts past 240 bytes of UTF-8 are cut between characters, before a short extension.
        {QString(400, 'x') + ".docx", QString(235, 'x') + ".docx"},
        {QString(300, QChar(0xAC00)), QString(80, QChar(0xAC00))},
        {QString(150, QChar(0xAC00)) + ".txt", QString(78, QChar(0xAC00)) + ".txt"},
        {QString::fromUtf8("\xF0\x9F\x98\x80").repeated(100), QString::fromUtf8("\xF0\x9F\x98\x80").repeated(60)},
        {"a." + QString(300, 'x'), "a." + QString(238, 'x')},
        {QString(240, 'x'), QString(240, 'x')},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(safeEntryPart(in), out) << in.toStdString();
    // Sender and date are cleaned separately, so the colon after "Published on" survives while
    // those in the name and the time become dashes.
    EXPECT_EQ(exportVersionFolder(3, "Ann: Lee", "04/03/2024 at 17:40:05"),
              "3 - Ann- Lee - Published on: 04-03-2024 at 17-40-05");
}

TEST_F(SummaryExportTest, ExportPlanNumbersTheUsersVersionsAndKeepsEveryEntryInsideItsFolder)
{
    const BXCase c = seedHistory();
    // Local copies lie under case id, version id and document id plus extension, so titles, which
    // can repeat or hold slashes, play no part in the path.
    const QString budget = appDirectory() + "/C1/V2/E4.xlsx";
    // Confirms that the copy is absent beforehand; otherwise reading it at the end would not prove
    // a download.
    ASSERT_FALSE(QFileInfo::exists(budget));

    // Planning does more than list: it also fetches absent copies, so that each entry it returns
    // has a local file to read.
    const auto plan = bx::test::await(planExport(documents, c, "u1", appDirectory(), Key));
    ASSERT_TRUE(plan) << plan.error().text().toStdString();
    EXPECT_EQ(plan->caseFolder, "Q3- plans-budget-");
    EXPECT_EQ(plan->pdfEntry, "Q3- plans-budget-/Q3- plans-budget-.pdf");

    const QString top = "Q3- plans-budget-/";
    // The numbers count Ann's own versions, the draft included: V1 is 1, V2 is 2, V3 is 3 and V4
    // is 4. V0 is not hers and gets none.
    const QString first = top + "1 - Bob Roe - Published on: 04-03-2024 at 10-15-30/";
    const QString second = top + "2 - Ann Lee - Published on: 04-03-2024 at 17-40-05/";
    // The draft V3 takes number 3 and brings nothing.
    const QString fourth = top + "4 - Bob Roe - Published on: 04-03-2024 at 18-30-00/";
    const QString dir = appDirectory() + "/C1/";
    // Pairs the name inside the archive with the file on disk. The two reports of V1 differ on
    // disk by id; in the archive the second gets its number before the extension, so that it still
    // opens as a docx.
    const std::vector<ExportEntry> expected = {
        {first + "report.docx", dir + "V1/D1.docx"},
        {first + "README", dir + "V1/D2"},
        {first + "report (2).docx", dir + "V1/D3.docx"},
        {first + "..-..-x", dir + "V1/D4"},
        // Unchanged and deleted documents stay out; the missing copy was downloaded.
        {second + "report.docx", dir + "V2/E1.docx"},
        {second + "budget.xlsx", budget},
        {fourth + "보고서.txt", dir + "V4/G1.txt"},
    };
    EXPECT_EQ(plan->documents, expected);
    // Checks the content too: the download must deliver the document's plain bytes, not just
    // create a file.
    EXPECT_EQ(readFile(budget), "budget figures");
}

TEST_F(SummaryExportTest, EveryCopyTheExportReadsIsWriteProtected)
{
    // Copies already on disk (placed writable here) and the one the export downloads alike.
    const BXCase c = seedHistory();
    const auto plan = bx::test::await(planExport(documents, c, "u1", appDirectory(), Key));
    ASSERT_TRUE(plan) << plan.error().text().toStdString();
    // Without this, an empty plan would let the loop below pass with nothing checked.
    ASSERT_FALSE(plan->documents.empty());
    // Owner, group and others are tested together, so one write bit left on any of them fails the
    // entry.
    for (const ExportEntry& entry : plan->documents)
        EXPECT_EQ(QFileInfo(entry.localPath).permissions() & (QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther), 0)
            << entry.localPath.toStdString();
}

TEST_F(SummaryExportTest, ArchiveIsAStandardZipThatUnzipExtractsWithoutWarnings)
{
    const BXCase c = seedHistory();
    const auto plan = bx::test::await(planExport(documents, c, "u1", appDirectory(), Key));
    ASSERT_TRUE(plan) << plan.error().text().toStdString();
    // The archive takes the PDF as plain bytes, and the test only compares them afterwards, so
    // nothing here has to parse as a PDF.
    const QByteArray pdf = "%PDF-1.4 stand-in";
    QTemporaryDir out;
    const QString zipPath = out.filePath("export.zip");
    const Status written = writeExportArchive(zipPath, *plan, pdf);
    ASSERT_TRUE(written) << written.error().text().toStdString();

    // libzip reads back every entry, deflated, under its UTF-8 name, with its bytes.
    int openError = 0;
    // Opened directly and not through zipContents, because this test also needs the order and the
    // compression method of the entries, which the map does not keep.
    zip_t* archive = zip_open(QFile::encodeName(zipPath).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &openError);
    ASSERT_NE(archive, nullptr) << openError;
    // One entry for each document plus the PDF. The count must be right before the loop, which
    // uses it to index the plan.
    ASSERT_EQ(zip_get_num_entries(archive, 0), zip_int64_t(plan->documents.size() + 1));
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        // With strict encoding libzip follows the ZIP standard: a name not flagged as UTF-8 is
        // read as CP437. The Hangul name of V4 therefore comes out right only if the archive sets
        // that flag.
        ASSERT_EQ(zip_stat_index(archive, zip_uint64_t(i), ZIP_FL_ENC_STRICT, &stat), 0);
        EXPECT_EQ(stat.comp_method, ZIP_CM_DEFLATE) << stat.name;
        const QString name = QString::fromUtf8(stat.name);
        // The PDF is entry 0, so entry i belongs to document i - 1 of the plan.
        EXPECT_EQ(name, i == 0 ? plan->pdfEntry : plan->documents[size_t(i - 1)].name);
    }
    zip_close(archive);

    // unzip extracts it all, quietly, inside the target folder.
    QTemporaryDir extracted;
    QProcess unzip;
    // The -o option overwrites without asking; a prompt would leave the process waiting for input
    // until the timeout. The unzip program has to be on the PATH.
    unzip.start("unzip", {"-o", zipPath, "-d", extracted.path()});
    ASSERT_TRUE(unzip.waitForFinished(30000));
    // Both channels are joined, so a complaint is noticed wherever unzip prints it.
    const QString said = QString::fromUtf8(unzip.readAllStandardOutput() + unzip.readAllStandardError());
    EXPECT_EQ(unzip.exitCode(), 0) << said.toStdString();
    EXPECT_FALSE(said.contains("warning", Qt::CaseInsensitive)) << said.toStdString();
    EXPECT_FALSE(said.contains("skipping", Qt::CaseInsensitive)) << said.toStdString();

    QStringList files;
    // Hidden files have to be included: the entry "..-..-x" starts with a dot and would otherwise
    // be left out on Unix.
    QDirIterator it(extracted.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(extracted.path()).relativeFilePath(it.next()));
    // A directory walk has no fixed order, so both lists are sorted before they are compared.
    // Equal lists also mean that no extra file was extracted.
    files.sort();
    QStringList expected{plan->pdfEntry};
    for (const ExportEntry& entry : plan->documents)
        expected.append(entry.name);
    expected.sort();
    EXPECT_EQ(files, expected);
    for (const ExportEntry& entry : plan->documents)
        EXPECT_EQ(readFile(extracted.filePath(entry.name)), readFile(entry.localPath))
            << entry.name.toStdString();
    EXPECT_EQ(readFile(extracted.filePath(plan->pdfEntry)), pdf);
}

TEST_F(SummaryExportTest, DocumentThatCannotBeDownloadedStopsTheExport)
{
    seed.user({.id = "u1", .firstName = "Ann", .lastName = "Lee"});
    const BXCase c = seed.caseOf({.id = "C3", .name = "Lost", .participants = {"u1"}});
    const BXVersion v = seed.version({.id = "V1", .caseId = "C3", .author = Ann, .participants = {"u1"}, .published = Timestamp::fromDateTime(march4(9, 0, 0))});
    seed.document(v, {.id = "D1", .name = "here", .extension = "txt", .status = DocumentStatus::Added}, "here");
    // Recorded for the case, but with neither a local copy nor one to download.
    seed.document(v, {.id = "D2", .name = "gone", .extension = "txt", .status = DocumentStatus::Added}, "", Copy::Nowhere);

    const auto plan = bx::test::await(planExport(documents, c, "u1", appDirectory(), Key));
    // One document that can't be fetched fails the whole plan, even though D1 is at hand, so that
    // a user does not get an archive with a silent gap. The message names the document by its
    // title and extension, not by its id.
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().message, "the document gone.txt could not be downloaded");
    // The failed download must not leave an empty or partial file, which a later export could take
    // for the real copy.
    EXPECT_FALSE(QFileInfo::exists(appDirectory() + "/C3/V1/D2.txt"));
}

TEST_F(SummaryExportTest, PeerNamesThatCannotBeStoredAreLeftOutOrShortenedAndTheRestIsExported)
{
    seed.user({.id = "u1", .firstName = "Ann", .lastName = "Lee"});
    const BXCase c = seed.caseOf({.id = "C4", .name = "Names", .participants = {"u1"}});
    const BXVersion v = seed.version({.id = "V1", .caseId = "C4", .author = Ann, .participants = {"u1"}, .published = Timestamp::fromDateTime(march4(9, 0, 0))});
    seed.document(v, {.id = "D1", .name = "here", .extension = "txt", .status = DocumentStatus::Added}, "here");
    // An extension no local copy can carry: the record never had a copy here.
    seed.document(v, {.id = "D2", .name = "evil", .extension = "../x", .status = DocumentStatus::Added}, "", Copy::Nowhere);
    // 134 syllables of 3 bytes each. With ".docx" the cut keeps 78 of them: 234 + 5 = 239 bytes,
    // while 79 would make 242. Common Linux file systems refuse names over 255 bytes.
    seed.document(v, {.id = "D3", .name = QString(134, QChar(0xAC00)), .extension = "docx", .status = DocumentStatus::Added},
                  "long"); // 402 bytes
    seed.document(v, {.id = "D4", .name = QString("invoice") + QChar(0x202E) + "txt", .extension = "exe", .status = DocumentStatus::Added}, "disguised");

    const auto plan = bx::test::await(planExport(documents, c, "u1", appDirectory(), Key));
    ASSERT_TRUE(plan) << plan.error().text().toStdString();
    // Unlike a failed download, an unusable extension does not stop the export; the document is
    // reported here instead. Its name, "evil." followed by "../x", is cleaned like an entry, which
    // turns the slash into a dash.
    EXPECT_EQ(plan->skipped, QStringList{"evil...-x"});
    const QString folder = "Names/1 - Ann Lee - Published on: 04-03-2024 at 09-00-00/";
    const QString dir = appDirectory() + "/C4/V1/";
    // D2 is absent and leaves no gap. D4 appears with its real ending exe, the direction control
    // being dropped from its name.
    const std::vector<ExportEntry> expected = {
        {folder + "here.txt", dir + "D1.txt"},
        {folder + QString(78, QChar(0xAC00)) + ".docx", dir + "D3.docx"},
        {folder + "invoicetxt.exe", dir + "D4.exe"},
    };
    EXPECT_EQ(plan->documents, expected);

    // Writing and extracting shows that the shortened names work on a real file system, not only
    // in the plan.
    QTemporaryDir out;
    const QString zipPath = out.filePath("export.zip");
    const Status written = writeExportArchive(zipPath, *plan, "%PDF-1.4 stand-in");
    ASSERT_TRUE(written) << written.error().text().toStdString();
    QTemporaryDir extracted;
    QProcess unzip;
    unzip.start("unzip", {"-o", zipPath, "-d", extracted.path()});
    ASSERT_TRUE(unzip.waitForFinished(30000));
    const QString said = QString::fromUtf8(unzip.readAllStandardOutput() + unzip.readAllStandardError());
    EXPECT_EQ(unzip.exitCode(), 0) << said.toStdString();
    for (const ExportEntry& entry : expected)
        EXPECT_EQ(readFile(extracted.filePath(entry.name)), readFile(entry.localPath)) << entry.name.toStdString();
}

TEST_F(SummaryExportTest, CaseArchiveReplacesTheTargetAndTheCallerLearnsWhatWasLeftOut)
{
    // The export without a dialog: plan (downloading the missing copy), archive, place.
    seed.user({.id = "u1", .firstName = "Ann", .lastName = "Lee"});
    const BXCase c = seed.caseOf({.id = "C5", .name = "Whole", .participants = {"u1"}});
    const BXVersion v = seed.version({.id = "V1", .caseId = "C5", .author = Ann, .participants = {"u1"}, .published = Timestamp::fromDateTime(march4(9, 0, 0))});
    // Only stored in the cloud, so the single call has to download it before it can be archived.
    seed.document(v, {.id = "D1", .name = "here", .extension = "txt", .status = DocumentStatus::Added}, "here", Copy::Stored);
    seed.document(v, {.id = "D2", .name = "evil", .extension = "../x", .status = DocumentStatus::Added}, "", Copy::Nowhere);
    QTemporaryDir out;
    const QString target = out.filePath("saved.zip");
    // Puts a file at the target first, so the test covers saving over an existing one.
    writeFile(target, "old file");
    const QByteArray pdf = "%PDF-1.4 stand-in";

    // On success the caller gets the plan back, which is how it learns of skipped documents
    // although the export succeeded.
    const auto plan = bx::test::await(exportCaseArchive(documents, c, "u1", appDirectory(), Key, pdf, target));
    ASSERT_TRUE(plan) << plan.error().text().toStdString();
    EXPECT_EQ(plan->skipped, QStringList{"evil...-x"});
    const std::map<QString, QByteArray> expected = {
        {"Whole/Whole.pdf", pdf},
        {"Whole/1 - Ann Lee - Published on: 04-03-2024 at 09-00-00/here.txt", "here"},
    };
    // An exact match of names and bytes: the old file is gone, and the skipped document has no
    // entry.
    EXPECT_EQ(zipContents(target), expected);
    // The scratch folder went with the placing.
    EXPECT_EQ(QDir(appDirectory()).entryList({".export-*"}, QDir::AllEntries | QDir::Hidden), QStringList{});
}

TEST(SummaryArchive, PlacingReplacesAFileAtTheTarget)
{
    QTemporaryDir dir;
    const QString source = dir.filePath("built.zip"), target = dir.filePath("saved.zip");
    writeFile(source, "new archive");
    writeFile(target, "old file");
    // Placing moves the archive: the target gets its content and, as checked below, the source no
    // longer exists.
    ASSERT_TRUE(placeArchive(source, target));
    EXPECT_EQ(readFile(target), "new archive");
    EXPECT_FALSE(QFileInfo::exists(source));
    // A target that cannot be written is an error naming it.
    writeFile(source, "again");
    // The source was written again just before, as the first placing took it away, so the absent
    // target folder is what makes this call fail.
    const Status failed = placeArchive(source, dir.filePath("no/such/folder/x.zip"));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message.contains("no/such/folder/x.zip"));
}

int main(int argc, char** argv)
{
    // Sends the writable standard locations of Qt to separate test folders, so a run does not
    // touch the user's own data. It comes first so that nothing asks for a location earlier.
    QStandardPaths::setTestModeEnabled(true);
    // Fonts (for the PDF) need the GUI application; tests run on the offscreen platform.
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // The application object lives on the stack of main, so it exists for the whole run, including
    // the tests that load fonts.
    return RUN_ALL_TESTS();
}
