/*
 * Hands both file paths to a worker job while the screen is built and lets the base class show the
 * outcome.
 */
#include "DocCompareScreen.h"

namespace bx {

DocCompareScreen::DocCompareScreen(MyApp& app, DocComparisonInfo info, QWidget* parent)
    : CompareScreen(app, std::move(info), QStringLiteral("DocCompareScreen"), parent)
{
    // The parameter `info` has been moved from, so the paths come from the stored copy.
    present(highlightTextDifferences(this->info().oldFile, this->info().newFile));
}

QCoro::Task<Result<ComparisonView>> DocCompareScreen::highlightTextDifferences(QString oldFile, QString newFile)
{
    QCoro::Task<Result<ComparisonView>> comparing =
        compareOnWorker([oldFile, newFile] { return compare::reviewDocxFiles(oldFile, newFile); });
    auto view = co_await comparing;
    co_return view;
}

} // namespace bx
