/*
 * Supplies the work that reads two DOCX copies, extracts their texts and compares them; the
 * constructor starts it and the base class shows the outcome.
 */
#include "DocCompareScreen.h"

#include "lib/docx/DocxText.h"

namespace bx {

DocCompareScreen::DocCompareScreen(MyApp& app, DocComparisonInfo info, QWidget* parent)
    : CompareScreen(app, std::move(info), QStringLiteral("DocCompareScreen"), parent)
{
    // The parameter info has been moved from and hides the accessor of that name, so this->info()
    // reaches the stored paths.
    present(highlightTextDifferences(this->info().oldFile, this->info().newFile));
}

QCoro::Task<Result<ComparisonView>> DocCompareScreen::highlightTextDifferences(QString oldFile, QString newFile)
{
    QCoro::Task<Result<ComparisonView>> comparing = compareOnWorker([oldFile, newFile]() -> Result<QList<StyledSpan>> {
        auto laterBytes = compare::readFile(newFile);
        if (!laterBytes)
            return laterBytes.error();
        auto earlierBytes = compare::readFile(oldFile);
        if (!earlierBytes)
            return earlierBytes.error();
        auto later = docx::extractText(*laterBytes);
        if (!later)
            return later.error();
        auto earlier = docx::extractText(*earlierBytes);
        if (!earlier)
            return earlier.error();
        QList<StyledSpan> spans;
        // The time budget starts here, so reading and extraction do not use it up.
        compare::appendDifference(spans, *earlier, *later, diff::Deadline::after(compare::DifferenceBudget));
        return spans;
    });
    auto view = co_await comparing;
    co_return view;
}

} // namespace bx
