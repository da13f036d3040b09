#include "ExcelCompareScreen.h"

#include "lib/xlsx/SheetGrid.h"
#include "lib/xlsx/WorkbookReader.h"

#include <algorithm>

namespace bx {

namespace {

/// The translated texts the worker puts into the body.
struct SheetTexts
{
    QString sheetName, oldSheetsNumber, newSheetsNumber, unequalSheets, doesNotExists, comparisonNotPossible;
    QString documentName; // the later copy's name, ".", its extension
};

/// The workbook in the file at `path`, read within `maxMemoryBytes` together with the file's
/// own bytes, which are held while it is read.
Result<xlsx::Workbook> readWorkbookFile(const QString& path, qint64 maxMemoryBytes)
{
    auto bytes = compare::readFile(path);
    if (!bytes)
        return bytes.error();
    xlsx::Limits limits;
    limits.maxMemoryBytes = maxMemoryBytes - bytes->size();
    return xlsx::readWorkbook(*bytes, limits);
}

Result<QList<StyledSpan>> compareWorkbooks(const QString& oldFile, const QString& newFile, const SheetTexts& texts,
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
    // Each of the two grids of a sheet may take a quarter of what is left; the difference
    // works in the other half.
    const qint64 left = maxMemoryBytes - later->memoryBytes - earlier->memoryBytes;
    const qint64 maxGridLength = std::clamp<qint64>(left / 4 / qint64(sizeof(char16_t)), 0, xlsx::kMaxGridLength);

    const qsizetype earlierCount = earlier->sheets.size();
    const qsizetype laterCount = later->sheets.size();
    QList<StyledSpan> spans;
    spans.append({StyledSpan::Style::Notice, QStringLiteral("%1 %2 %3 %4\n")
                                                 .arg(earlierCount)
                                                 .arg(texts.oldSheetsNumber)
                                                 .arg(laterCount)
                                                 .arg(texts.newSheetsNumber)});
    if (laterCount > earlierCount) {
        spans.append({StyledSpan::Style::Refusal, QLatin1Char('\n') + texts.unequalSheets + QLatin1Char('\n')});
        return spans;
    }
    for (const xlsx::Sheet& earlierSheet : std::as_const(earlier->sheets)) {
        const xlsx::Sheet* laterSheet = later->sheet(earlierSheet.name);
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
        compare::appendDifference(spans, *earlierGrid, *laterGrid, diff::Deadline::after(compare::DifferenceBudget));
    }
    return spans;
}

} // namespace

ExcelCompareScreen::ExcelCompareScreen(MyApp& app, DocComparisonInfo info, QWidget* parent, qint64 maxMemoryBytes)
    : CompareScreen(app, std::move(info), QStringLiteral("ExcelCompareScreen"), parent), m_maxMemoryBytes(maxMemoryBytes)
{
    present(_highlightTextDifferences());
}

QCoro::Task<Result<ComparisonView>> ExcelCompareScreen::_highlightTextDifferences()
{
    const QString oldFile = info().oldFile;
    const QString newFile = info().newFile;
    SheetTexts texts{m_app.translate(u"sheetName"),
                     m_app.translate(u"oldSheetsNumber"),
                     m_app.translate(u"newSheetsNumber"),
                     m_app.translate(u"unequalSheets"),
                     m_app.translate(u"doesNotExists"),
                     m_app.translate(u"comparisonNotPossible"),
                     info().newVersionDocument.name + QLatin1Char('.') + info().newVersionDocument.extension};
    const qint64 maxMemoryBytes = m_maxMemoryBytes;
    QCoro::Task<Result<ComparisonView>> comparing =
        compareOnWorker([oldFile, newFile, texts, maxMemoryBytes]() -> Result<QList<StyledSpan>> {
            return compareWorkbooks(oldFile, newFile, texts, maxMemoryBytes);
        });
    auto view = co_await comparing;
    co_return view;
}

} // namespace bx
