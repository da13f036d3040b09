/*
 * Starts a text comparison as soon as the screen is built: the constructor hands the coroutine to
 * present, and the coroutine passes both file reads and the difference to compareOnWorker as one
 * job and awaits its view.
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
    // Copied into locals so the job owns its strings and does not touch the screen.
    const QString oldFile = info().oldFile;
    const QString newFile = info().newFile;
    QCoro::Task<Result<ComparisonView>> comparing = compareOnWorker([oldFile, newFile]() -> Result<QList<StyledSpan>> {
        auto later = compare::readUtf8File(newFile);
        if (!later)
            return later.error();
        auto earlier = compare::readUtf8File(oldFile);
        if (!earlier)
            return earlier.error();
        QList<StyledSpan> spans;
        compare::appendDifference(spans, *earlier, *later, diff::Deadline::after(compare::DifferenceBudget));
        return spans;
    });
    auto view = co_await comparing;
    co_return view;
}

} // namespace bx
