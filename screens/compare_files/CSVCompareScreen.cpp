#include "CSVCompareScreen.h"

namespace bx {

CSVCompareScreen::CSVCompareScreen(MyApp& app, DocComparisonInfo info, QWidget* parent)
    : CompareScreen(app, std::move(info), QStringLiteral("CSVCompareScreen"), parent)
{
    present(_highlightTextDifferences());
}

QCoro::Task<Result<ComparisonView>> CSVCompareScreen::_highlightTextDifferences()
{
    const QString oldFile = info().oldFile;
    const QString newFile = info().newFile;
    QCoro::Task<Result<ComparisonView>> comparing =
        compareOnWorker([oldFile, newFile] { return compare::reviewCsvFiles(oldFile, newFile); });
    auto view = co_await comparing;
    co_return view;
}

} // namespace bx
