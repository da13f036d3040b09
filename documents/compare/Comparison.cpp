/*
 * Turns two copies of a document into one list of styled spans: each copy is read whole, converted
 * to text, and the two texts are differenced run by run. The first step that fails ends the
 * comparison with its error. The later copy is read before the earlier one, so when neither can be
 * read the error names the later. Workbooks repeat the difference per sheet under one memory
 * bound, from which each step subtracts what is already held.
 */
#include "Comparison.h"

#include "lib/csv/CsvParser.h"
#include "lib/csv/Utf8Text.h"
#include "lib/diff/TextDiff.h"
#include "lib/docx/DocxText.h"
#include "lib/xlsx/SheetGrid.h"
#include "lib/xlsx/WorkbookReader.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace bx::compare {

Result<QByteArray> readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Error(QStringLiteral("cannot read %1: %2").arg(QFileInfo(path).fileName(), file.errorString()),
                     QStringLiteral("read-failed"));
    // The size is tested before anything is read, so an oversized file costs no memory. A file of
    // exactly 256 MB passes, and the shift by 20 turns the byte limit back into the 256 shown in
    // the message.
    if (file.size() > MaxFileBytes)
        return Error(QStringLiteral("%1 is larger than %2 MB").arg(QFileInfo(path).fileName()).arg(MaxFileBytes >> 20),
                     QStringLiteral("too-large"));
    QByteArray bytes = file.readAll();
    // readAll() cannot report a failure and may return only part of the file, so the error state
    // is checked before the bytes count as the whole file.
    if (file.error() != QFileDevice::NoError)
        return Error(QStringLiteral("cannot read %1: %2").arg(QFileInfo(path).fileName(), file.errorString()),
                     QStringLiteral("read-failed"));
    return bytes;
}

Result<QString> readUtf8File(const QString& path)
{
    auto bytes = readFile(path);
    if (!bytes)
        return bytes.error();
    auto text = csv::decodeUtf8Text(*bytes);
    // The decoder sees only bytes, so the file name is put before its message here; its error code
    // passes through unchanged.
    if (!text)
        return Error(QStringLiteral("%1: %2").arg(QFileInfo(path).fileName(), text.error().message), text.error().code);
    return std::move(*text);
}

void appendDifference(QList<StyledSpan>& spans, QStringView earlier, QStringView later, const diff::Deadline& deadline)
{
    appendRuns(spans, diff::differenceSpans(earlier, later, deadline), earlier, later);
}

// Adds exactly one span per run, in order, so run i lands at the old size of `spans` plus i;
// placeInBody() relies on this. The blank makes a changed span one longer than its run (an
// inserted "cat" becomes "cat "), so offsets into the copies must come from the runs, not from the
// span texts.
void appendRuns(QList<StyledSpan>& spans, const QList<diff::Span>& runs, QStringView earlier, QStringView later)
{
    spans.reserve(spans.size() + runs.size());
    for (const diff::Span& run : runs) {
        const QStringView text = diff::spanText(run, earlier, later);
        switch (run.operation) {
        case diff::Operation::Equal:
            spans.append({StyledSpan::Style::Equal, text.toString()});
            break;
        case diff::Operation::Insert:
            spans.append({StyledSpan::Style::Inserted, text.toString() + QLatin1Char(' ')});
            break;
        case diff::Operation::Delete:
            spans.append({StyledSpan::Style::Deleted, text.toString() + QLatin1Char(' ')});
            break;
        }
    }
}

Result<QList<StyledSpan>> compareTextFiles(const QString& oldFile, const QString& newFile)
{
    auto later = readUtf8File(newFile);
    if (!later)
        return later.error();
    auto earlier = readUtf8File(oldFile);
    if (!earlier)
        return earlier.error();
    QList<StyledSpan> spans;
    appendDifference(spans, *earlier, *later, diff::Deadline::after(DifferenceBudget));
    return spans;
}

Result<QList<StyledSpan>> compareDocxFiles(const QString& oldFile, const QString& newFile)
{
    auto laterBytes = readFile(newFile);
    if (!laterBytes)
        return laterBytes.error();
    auto earlierBytes = readFile(oldFile);
    if (!earlierBytes)
        return earlierBytes.error();
    // Extraction starts only after both files are read, so an unreadable earlier copy is reported
    // ahead of a malformed later one.
    auto later = docx::extractText(*laterBytes);
    if (!later)
        return later.error();
    auto earlier = docx::extractText(*earlierBytes);
    if (!earlier)
        return earlier.error();
    QList<StyledSpan> spans;
    appendDifference(spans, *earlier, *later, diff::Deadline::after(DifferenceBudget));
    return spans;
}

Result<QList<StyledSpan>> compareCsvFiles(const QString& oldFile, const QString& newFile)
{
    // Each file's text is dropped once its grid is made, so at most one text and two grids
    // are held at a time.
    auto laterText = readUtf8File(newFile);
    if (!laterText)
        return laterText.error();
    const QString later = csv::gridText(*laterText);
    laterText = QString();
    auto earlierText = readUtf8File(oldFile);
    if (!earlierText)
        return earlierText.error();
    const QString earlier = csv::gridText(*earlierText);
    earlierText = QString();
    QList<StyledSpan> spans;
    appendDifference(spans, earlier, later, diff::Deadline::after(DifferenceBudget));
    return spans;
}

Result<QList<StyledSpan>> compareWorkbookFiles(const QString& oldFile, const QString& newFile, const SheetTexts& texts,
                                               qint64 maxMemoryBytes)
{
    // One bound for the whole comparison: the later workbook is held while the earlier one
    // is read, and both while their grids are compared.
    auto later = readWorkbookFile(newFile, maxMemoryBytes);
    if (!later)
        return later.error();
    auto earlier = readWorkbookFile(oldFile, maxMemoryBytes - later->memoryBytes);
    if (!earlier)
        return earlier.error();
    return workbookSpans(*earlier, *later, texts, maxGridLengthFor(maxMemoryBytes, *earlier, *later), nullptr);
}

Result<xlsx::Workbook> readWorkbookFile(const QString& path, qint64 maxMemoryBytes)
{
    auto bytes = readFile(path);
    if (!bytes)
        return bytes.error();
    xlsx::Limits limits;
    // `bytes` stays alive during the parse, so its size is charged against the bound first: a 50
    // MB file under 1024 MB leaves the reader 974 MB.
    limits.maxMemoryBytes = maxMemoryBytes - bytes->size();
    return xlsx::readWorkbook(*bytes, limits);
}

qint64 maxGridLengthFor(qint64 maxMemoryBytes, const xlsx::Workbook& earlier, const xlsx::Workbook& later)
{
    // Each of the two grids of a sheet may take a quarter of what is left; the difference
    // works in the other half.
    const qint64 left = maxMemoryBytes - later.memoryBytes - earlier.memoryBytes;
    // Grid lengths are in UTF-16 code units, hence the division by their size. With 1024 MB
    // allowed and workbooks of 312 MB and 200 MB, 512 MB are left, a quarter is 128 MB, and a grid
    // may have 67108864 units unless kMaxGridLength is lower. A bound already used up gives 0, not
    // a negative length.
    return std::clamp<qint64>(left / 4 / qint64(sizeof(char16_t)), 0, xlsx::kMaxGridLength);
}

Result<QList<StyledSpan>> workbookSpans(const xlsx::Workbook& earlier, const xlsx::Workbook& later,
                                        const SheetTexts& texts, qint64 maxGridLength, QList<SheetSection>* sections)
{
    const qsizetype earlierCount = earlier.sheets.size();
    const qsizetype laterCount = later.sheets.size();
    QList<StyledSpan> spans;
    spans.append({StyledSpan::Style::Notice, QStringLiteral("%1 %2 %3 %4\n")
                                                 .arg(earlierCount)
                                                 .arg(texts.oldSheetsNumber)
                                                 .arg(laterCount)
                                                 .arg(texts.newSheetsNumber)});
    // Only a surplus in the later copy stops here; with fewer sheets the loop goes on and refuses
    // each missing one by name. This return leaves `sections` untouched.
    if (laterCount > earlierCount) {
        spans.append({StyledSpan::Style::Refusal, QLatin1Char('\n') + texts.unequalSheets + QLatin1Char('\n')});
        return spans;
    }
    for (const xlsx::Sheet& earlierSheet : std::as_const(earlier.sheets)) {
        const xlsx::Sheet* laterSheet = later.sheet(earlierSheet.name);
        if (laterSheet == nullptr) {
            spans.append({StyledSpan::Style::Refusal, QStringLiteral("\n\n '") + earlierSheet.name + QStringLiteral("' ")
                                                          + texts.doesNotExists + QStringLiteral(" '") + texts.documentName
                                                          + QStringLiteral("'. ") + texts.comparisonNotPossible
                                                          + QLatin1Char('\n')});
            continue;
        }
        auto earlierGrid = xlsx::sheetGridText(earlierSheet, texts.sheetName, maxGridLength);
        if (!earlierGrid)
            return earlierGrid.error();
        auto laterGrid = xlsx::sheetGridText(*laterSheet, texts.sheetName, maxGridLength);
        if (!laterGrid)
            return laterGrid.error();
        if (sections == nullptr) {
            // Each sheet gets a fresh budget, so the total time can grow with the number of
            // sheets.
            appendDifference(spans, *earlierGrid, *laterGrid, diff::Deadline::after(DifferenceBudget));
            continue;
        }
        SheetSection section;
        section.name = earlierSheet.name;
        // Taken before appendRuns() adds the sheet's spans. If sheet A is refused and B compared,
        // the notice is span 0, the refusal span 1, and B starts at 2. Refused sheets get no
        // section, so a section's index is not a sheet index.
        section.firstSpan = spans.size();
        section.runs = diff::differenceSpans(*earlierGrid, *laterGrid, diff::Deadline::after(DifferenceBudget));
        appendRuns(spans, section.runs, *earlierGrid, *laterGrid);
        sections->append(std::move(section));
    }
    return spans;
}

} // namespace bx::compare
