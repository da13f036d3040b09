#include "lib/diff/MovedBlocks.h"

#include <QHash>

namespace bx::diff {

namespace {

bool standsAlone(const QList<Span>& spans, qsizetype i)
{
    const bool before = i == 0 || spans[i - 1].operation == Operation::Equal;
    const bool after = i + 1 == spans.size() || spans[i + 1].operation == Operation::Equal;
    return before && after;
}

} // namespace

QList<MovedBlock> findMovedBlocks(const QList<Span>& spans, QStringView earlier, QStringView later, qsizetype minLength)
{
    // Insertions by their trimmed text; each list in text order.
    QHash<QStringView, QList<qsizetype>> insertions;
    QList<qsizetype> deletions;
    for (qsizetype i = 0; i < spans.size(); ++i) {
        const Span& span = spans[i];
        if (span.operation == Operation::Equal || !standsAlone(spans, i))
            continue;
        const QStringView text = spanText(span, earlier, later);
        if (!text.contains(u'\n') || text.trimmed().size() < minLength)
            continue;
        if (span.operation == Operation::Insert)
            insertions[text.trimmed()].append(i);
        else
            deletions.append(i);
    }
    QList<MovedBlock> moved;
    if (insertions.isEmpty())
        return moved;
    for (const qsizetype d : std::as_const(deletions)) {
        const auto it = insertions.find(spanText(spans[d], earlier, later).trimmed());
        if (it == insertions.end() || it->isEmpty())
            continue;
        moved.append({d, it->takeFirst()});
    }
    return moved;
}

} // namespace bx::diff
