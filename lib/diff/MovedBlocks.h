#pragma once

#include "lib/diff/TextDiff.h"

#include <QList>
#include <QStringView>

namespace bx::diff {

/// A block of text deleted in one place and inserted unchanged in another: indices into the
/// spans it was found in.
struct MovedBlock
{
    qsizetype deletedSpan = -1;
    qsizetype insertedSpan = -1;

    friend bool operator==(const MovedBlock&, const MovedBlock&) = default;
};

/// The blocks of lines that moved unchanged in a difference of `earlier` and `later` (the spans
/// differenceSpans() gave). A candidate is a deletion or an insertion that stands alone between
/// equal runs (not half of a replacement), holds a line break, and whose text, without the
/// white space around it, has at least `minLength` code units; a deletion and an insertion with
/// the same such text pair up, each at most once, deletions in text order taking the first free
/// insertion. Pure; the result is in the order of the deletions.
[[nodiscard]] QList<MovedBlock> findMovedBlocks(const QList<Span>& spans, QStringView earlier, QStringView later,
                                                qsizetype minLength = 12);

} // namespace bx::diff
