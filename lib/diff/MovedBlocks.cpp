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

/// The text of candidate `i` slid to begin a line and end with a line break, if the equal spans
/// around it allow that, with its start; otherwise its own text and start.
std::pair<QStringView, qsizetype> lineAligned(const QList<Span>& spans, qsizetype i, QStringView earlier, QStringView later)
{
    const Span& span = spans[i];
    const QStringView text = span.operation == Operation::Insert ? later : earlier;
    const qsizetype start = span.operation == Operation::Insert ? span.laterPos : span.earlierPos;
    const qsizetype length = span.length;
    const qsizetype lowest = i > 0 ? start - spans[i - 1].length : start;
    const qsizetype highest = i + 1 < spans.size() ? start + spans[i + 1].length : start;
    qsizetype from = start;
    while (from > lowest && text[from - 1] == text[from + length - 1])
        --from;
    for (qsizetype at = from; at <= highest; ++at) {
        // Sliding one further right keeps both texts only when the first unit equals the one
        // just after the block.
        if (at > from && text[at - 1] != text[at - 1 + length])
            break;
        if ((at == 0 || text[at - 1] == u'\n') && text[at + length - 1] == u'\n')
            return {text.sliced(at, length), at};
    }
    return {text.sliced(start, length), start};
}

} // namespace

QList<MovedBlock> findMovedBlocks(const QList<Span>& spans, QStringView earlier, QStringView later, qsizetype minLength)
{
    // Insertions by their trimmed, line-aligned text; each list in text order.
    QHash<QStringView, QList<std::pair<qsizetype, qsizetype>>> insertions;
    QList<std::pair<qsizetype, std::pair<QStringView, qsizetype>>> deletions;
    for (qsizetype i = 0; i < spans.size(); ++i) {
        const Span& span = spans[i];
        if (span.operation == Operation::Equal || !standsAlone(spans, i))
            continue;
        const QStringView text = spanText(span, earlier, later);
        if (!text.contains(u'\n') || text.trimmed().size() < minLength)
            continue;
        const auto [aligned, start] = lineAligned(spans, i, earlier, later);
        if (span.operation == Operation::Insert)
            insertions[aligned.trimmed()].append({i, start});
        else
            deletions.append({i, {aligned.trimmed(), start}});
    }
    QList<MovedBlock> moved;
    if (insertions.isEmpty())
        return moved;
    for (const auto& [d, key] : std::as_const(deletions)) {
        const auto it = insertions.find(key.first);
        if (it == insertions.end() || it->isEmpty())
            continue;
        const auto [inserted, laterStart] = it->takeFirst();
        moved.append({d, inserted, key.second, laterStart});
    }
    return moved;
}

} // namespace bx::diff
