#pragma once

#include "documents/compare/Comparison.h"

#include <QList>
#include <QString>

#include <vector>

namespace bx::compare {

/// A stretch of one line of a side-by-side column and how it is drawn: equal text, or text that
/// is only in that column's copy (deleted on the left, inserted on the right).
struct SidePiece
{
    QString text;
    bool changed = false;
    /// The span of the inline body it comes from.
    qsizetype span = -1;

    friend bool operator==(const SidePiece&, const SidePiece&) = default;
};

/// One row of the two aligned columns, older copy left, newer right. A side without a line at
/// this row (the other side's copy has lines there that this one lacks) is `present == false`.
struct SideRow
{
    QList<SidePiece> left;
    QList<SidePiece> right;
    bool leftPresent = true;
    bool rightPresent = true;

    [[nodiscard]] bool changed() const;
};

/// The rows of the side-by-side view of `spans` (a text comparison's inline body): every line of
/// unchanged text is one row with the same line on both sides; around a change, the lines of the
/// earlier copy (left) and of the later copy (right) are paired in order, and the side with
/// fewer lines gets empty rows, so both columns line up again on the unchanged text after it.
/// Notice spans stand on both sides; the display blanks after changed spans are left out.
/// `spanRows`, when given, receives for each span the row it starts on.
QList<SideRow> sideBySideRows(const QList<StyledSpan>& spans, std::vector<int>* spanRows = nullptr);

} // namespace bx::compare
