#include "ExcelCompareScreen.h"

#include "lib/xlsx/SheetGrid.h"
#include "lib/xlsx/WorkbookReader.h"

namespace bx {

namespace {

/// The translated texts the worker puts into the body.
struct SheetTexts
{
    QString sheetName, oldSheetsNumber, newSheetsNumber, unequalSheets, doesNotExists, comparisonNotPossible;
    QString documentName; // the later copy's name, ".", its extension
};

Result<xlsx::Workbook> readWorkbookFile(const QString& path)
{
    auto bytes = compare::readFile(path);
    if (!bytes)
        return bytes.error();
    return xlsx::readWorkbook(*bytes);
}

Result<QList<StyledSpan>> compareWorkbooks(const QString& oldFile, const QString& newFile, const SheetTexts& texts)
{
    auto later = readWorkbookFile(newFile);
    if (!later)
        return later.error();
    auto earlier = readWorkbookFile(oldFile);
    if (!earlier)
        return earlier.error();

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
        auto earlierGrid = xlsx::sheetGridText(earlierSheet, texts.sheetName);
        if (!earlierGrid)
            return earlierGrid.error();
        auto laterGrid = xlsx::sheetGridText(*laterSheet, texts.sheetName);
        if (!laterGrid)
            return laterGrid.error();
        compare::appendDifference(spans, *earlierGrid, *laterGrid, diff::Deadline::after(compare::DifferenceBudget));
    }
    return spans;
}

} // namespace

ExcelCompareScreen::ExcelCompareScreen(MyApp& app, DocComparisonInfo info, QWidget* parent)
    : CompareScreen(app, std::move(info), QStringLiteral("ExcelCompareScreen"), parent)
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
    QCoro::Task<Result<ComparisonView>> comparing = compareOnWorker(
        [oldFile, newFile, texts]() -> Result<QList<StyledSpan>> { return compareWorkbooks(oldFile, newFile, texts); });
    auto view = co_await comparing;
    co_return view;
}

} // namespace bx
