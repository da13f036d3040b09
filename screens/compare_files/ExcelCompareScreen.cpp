/*
 * Gathers paths, translated texts and the memory bound on the calling thread, then compares the
 * workbooks on a worker; the base class shows the result.
 */
#include "ExcelCompareScreen.h"

namespace bx {

ExcelCompareScreen::ExcelCompareScreen(MyApp& app, DocComparisonInfo info, QWidget* parent, qint64 maxMemoryBytes)
    : CompareScreen(app, std::move(info), QStringLiteral("ExcelCompareScreen"), parent), m_maxMemoryBytes(maxMemoryBytes)
{
    present(_highlightTextDifferences());
}

QCoro::Task<Result<ComparisonView>> ExcelCompareScreen::_highlightTextDifferences()
{
    // Everything the job needs is copied into locals first, because it runs on the worker and must
    // not read the screen from there.
    const QString oldFile = info().oldFile;
    const QString newFile = info().newFile;
    // The last field is the later document's file name: "Prices" and "xlsx" give "Prices.xlsx".
    compare::SheetTexts texts{m_app.translate(u"sheetName"),
                              m_app.translate(u"oldSheetsNumber"),
                              m_app.translate(u"newSheetsNumber"),
                              m_app.translate(u"unequalSheets"),
                              m_app.translate(u"doesNotExists"),
                              m_app.translate(u"comparisonNotPossible"),
                              info().newVersionDocument.name + QLatin1Char('.') + info().newVersionDocument.extension};
    const qint64 maxMemoryBytes = m_maxMemoryBytes;
    QCoro::Task<Result<ComparisonView>> comparing = compareOnWorker([oldFile, newFile, texts, maxMemoryBytes] {
        return compare::reviewWorkbookFiles(oldFile, newFile, texts, maxMemoryBytes);
    });
    auto view = co_await comparing;
    co_return view;
}

} // namespace bx
