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
    /// Where the block of whole lines starts in the earlier and in the later text. An edit
    /// between equal text can often be slid a little without changing either text; these are
    /// the places where it begins a line.
    qsizetype earlierStart = -1;
    qsizetype laterStart = -1;

    friend bool operator==(const MovedBlock&, const MovedBlock&) = default;
};

/// The blocks of lines that moved unchanged in a difference of `earlier` and `later` (the spans
/// differenceSpans() gave). A candidate is a deletion or an insertion that stands alone between
/// equal runs (not half of a replacement), holds a line break, and whose text, without the
/// white space around it, has at least `minLength` code units. Each is first slid, where the
/// equal text around it allows, to begin a line and end with a line break; a deletion and an
/// insertion with the same such text pair up, each at most once, deletions in text order taking the first free
/// insertion. Pure; the result is in the order of the deletions.
[[nodiscard]] QList<MovedBlock> findMovedBlocks(const QList<Span>& spans, QStringView earlier, QStringView later,
                                                qsizetype minLength = 12);

} // namespace bx::diff
