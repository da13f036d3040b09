/*
 * Turns a list of styled spans into rows of two columns. Each span goes in order through
 * Aligner::add, which cuts it at line breaks into pieces for the left side, the right side or
 * both, and holds finished lines back until unchanged text brings the sides together. flush then
 * pairs the held lines by position. finish must run after the last span, or the lines still held
 * would be lost.
 */
#include "documents/compare/SideBySide.h"

namespace bx::compare {

bool SideRow::changed() const
{
    // A side that is missing counts as a change even when the other side's line has no pieces.
    if (leftPresent != rightPresent)
        return true;
    for (const SidePiece& piece : left)
        if (piece.changed)
            return true;
    for (const SidePiece& piece : right)
        if (piece.changed)
            return true;
    return false;
}

namespace {

/// Lines being gathered on both sides since the last line break of unchanged text.
class Aligner
{
public:
    Aligner(QList<SideRow>& rows, std::vector<int>* spanRows) : m_rows(rows), m_spanRows(spanRows) {}

    void add(const StyledSpan& span, qsizetype index)
    {
        QStringView text = span.text;
        const bool left = span.style != StyledSpan::Style::Inserted;
        const bool right = span.style != StyledSpan::Style::Deleted;
        const bool changed = span.style == StyledSpan::Style::Inserted || span.style == StyledSpan::Style::Deleted;
        if (changed && text.endsWith(u' '))
            text.chop(1); // the display blank
        // Taken before the flush below, which adds that same larger count of rows, so the number
        // holds for unchanged text either way. With 4 rows done and 2 lines held on the left and 1
        // on the right, a deleted span starts on row 6, an inserted one on row 5.
        if (m_spanRows != nullptr) {
            // The row the span starts on: the pending lines of its side go first.
            const qsizetype pending = left && !right   ? m_left.size()
                                      : right && !left ? m_right.size()
                                                       : std::max(m_left.size(), m_right.size());
            m_spanRows->push_back(int(m_rows.size() + pending));
        }
        // Unchanged text that starts a line on both sides: the changed lines before it are
        // complete, and the rows line up again from here.
        if (left && right && m_leftLine.isEmpty() && m_rightLine.isEmpty())
            flush();
        qsizetype from = 0;
        // The position after a final line break is let in as well: the search then finds none, the
        // piece is empty and the loop stops.
        while (from <= text.size()) {
            const qsizetype brk = text.indexOf(u'\n', from);
            const QStringView piece = text.sliced(from, (brk < 0 ? text.size() : brk) - from);
            if (!piece.isEmpty()) {
                if (left)
                    m_leftLine.append({piece.toString(), changed, index});
                if (right)
                    m_rightLine.append({piece.toString(), changed, index});
            }
            if (brk < 0)
                break;
            if (left) {
                m_left.append(std::move(m_leftLine));
                m_leftLine.clear();
            }
            if (right) {
                m_right.append(std::move(m_rightLine));
                m_rightLine.clear();
            }
            if (left && right)
                flush(); // unchanged text ends its line on both sides: they line up here
            from = brk + 1;
        }
    }

    void finish()
    {
        // Text need not end in a line break, so the line in progress is closed here on both sides
        // before the last flush.
        if (!m_leftLine.isEmpty() || !m_rightLine.isEmpty() || m_left.size() != m_right.size()) {
            m_left.append(std::move(m_leftLine));
            m_right.append(std::move(m_rightLine));
        }
        flush();
    }

private:
    void flush()
    {
        // The longer side sets the number of rows: with 3 lines on the left and 1 on the right,
        // the last two rows have no right side. Lines still in progress are left alone.
        const qsizetype count = std::max(m_left.size(), m_right.size());
        for (qsizetype i = 0; i < count; ++i) {
            SideRow row;
            row.leftPresent = i < m_left.size();
            row.rightPresent = i < m_right.size();
            if (row.leftPresent)
                row.left = std::move(m_left[i]);
            if (row.rightPresent)
                row.right = std::move(m_right[i]);
            m_rows.append(std::move(row));
        }
        m_left.clear();
        m_right.clear();
    }

    QList<SideRow>& m_rows;
    std::vector<int>* m_spanRows;
    QList<QList<SidePiece>> m_left;
    QList<QList<SidePiece>> m_right;
    QList<SidePiece> m_leftLine;
    QList<SidePiece> m_rightLine;
};

} // namespace

QList<SideRow> sideBySideRows(const QList<StyledSpan>& spans, std::vector<int>* spanRows)
{
    QList<SideRow> rows;
    if (spanRows != nullptr) {
        spanRows->clear();
        spanRows->reserve(std::size_t(spans.size()));
    }
    Aligner aligner(rows, spanRows);
    for (qsizetype i = 0; i < spans.size(); ++i)
        aligner.add(spans[i], i);
    aligner.finish();
    return rows;
}

} // namespace bx::compare
