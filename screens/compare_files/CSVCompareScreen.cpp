/*
 * Turns each CSV copy into grid text on a worker and compares the two texts into styled spans,
 * which the base class presents.
 */
#include "CSVCompareScreen.h"

#include "lib/csv/CsvParser.h"

namespace bx {

CSVCompareScreen::CSVCompareScreen(MyApp& app, DocComparisonInfo info, QWidget* parent)
    : CompareScreen(app, std::move(info), QStringLiteral("CSVCompareScreen"), parent)
{
    present(_highlightTextDifferences());
}

QCoro::Task<Result<ComparisonView>> CSVCompareScreen::_highlightTextDifferences()
{
    // The job captures copies of the paths, so it does not depend on the screen while it runs.
    const QString oldFile = info().oldFile;
    const QString newFile = info().newFile;
    QCoro::Task<Result<ComparisonView>> comparing = compareOnWorker([oldFile, newFile]() -> Result<QList<StyledSpan>> {
        auto laterText = compare::readUtf8File(newFile);
        if (!laterText)
            return laterText.error();
        const QString later = csv::gridText(*laterText);
        // Frees the raw text once its grid exists, so the raw texts of both files are not held at
        // the same time.
        laterText = QString();
        auto earlierText = compare::readUtf8File(oldFile);
        if (!earlierText)
            return earlierText.error();
        const QString earlier = csv::gridText(*earlierText);
        earlierText = QString();
        QList<StyledSpan> spans;
        compare::appendDifference(spans, earlier, later, diff::Deadline::after(compare::DifferenceBudget));
        return spans;
    });
    auto view = co_await comparing;
    co_return view;
}

} // namespace bx
