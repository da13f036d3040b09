/*
 * Picks the comparison that fits a file type and folds the resulting spans into one number;
 * countChanges does the file work, countChangedPassages only the counting.
 */
#include "ChangeCount.h"

namespace bx::compare {

int countChangedPassages(const QList<StyledSpan>& spans)
{
    int passages = 0;
    bool inChange = false;
    for (const StyledSpan& span : spans) {
        const bool changed = span.style == StyledSpan::Style::Inserted || span.style == StyledSpan::Style::Deleted
                             || span.style == StyledSpan::Style::Refusal;
        // Only the step from unchanged to changed counts: equal, deleted, inserted, equal,
        // inserted gives 2.
        if (changed && !inChange)
            ++passages;
        inChange = changed;
    }
    return passages;
}

std::optional<int> countChanges(const QString& oldFile, const QString& newFile, const QString& extension)
{
    const QString type = extension.toLower();
    Result<QList<StyledSpan>> spans = Error(QStringLiteral("not compared"));
    if (type == QLatin1String("txt"))
        spans = compareTextFiles(oldFile, newFile);
    else if (type == QLatin1String("docx"))
        spans = compareDocxFiles(oldFile, newFile);
    else if (type == QLatin1String("csv"))
        spans = compareCsvFiles(oldFile, newFile);
    else if (type == QLatin1String("xlsx") || type == QLatin1String("xls"))
        spans = compareWorkbookFiles(oldFile, newFile, SheetTexts{}, DefaultWorkbookMemoryBytes);
    else
        return std::nullopt;
    // A failed comparison gives nothing rather than 0, so 0 means the copies were compared and no
    // changed passage was found.
    if (!spans)
        return std::nullopt;
    return countChangedPassages(*spans);
}

} // namespace bx::compare
