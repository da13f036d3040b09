/*
 * Copies the two paths out of info(), has a worker compare the files, and hands the resulting task
 * to present() from the constructor.
 */
#include "TxtCompareScreen.h"

namespace bx {

TxtCompareScreen::TxtCompareScreen(MyApp& app, DocComparisonInfo info, QWidget* parent)
    : CompareScreen(app, std::move(info), QStringLiteral("TxtCompareScreen"), parent)
{
    present(_highlightTextDifferences());
}

QCoro::Task<Result<ComparisonView>> TxtCompareScreen::_highlightTextDifferences()
{
    const QString oldFile = info().oldFile;
    const QString newFile = info().newFile;
    // The lambda owns copies of both paths, so it reads nothing from the screen while it runs on
    // the worker.
    QCoro::Task<Result<ComparisonView>> comparing =
        compareOnWorker([oldFile, newFile] { return compare::reviewTextFiles(oldFile, newFile); });
    auto view = co_await comparing;
    co_return view;
}

} // namespace bx
