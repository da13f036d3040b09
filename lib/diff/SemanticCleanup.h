#pragma once

#include "lib/diff/EditList.h"

#include <QStringView>

#include <vector>

namespace bx::diff::detail {

/// A change: the deleted and inserted lengths between two equalities.
struct Change
{
    qsizetype del = 0;
    qsizetype ins = 0;
};

/// An edit script as alternating equalities and changes: changes[i] lies between eq[i] and
/// eq[i + 1]. Kept between clean-ups so that its memory is reused.
struct Shape
{
    std::vector<qsizetype> eq;
    std::vector<Change> changes;
};

/// Rewrites an edit script from `earlier` to `later` for reading, keeping it a script between
/// the same two texts:
/// 1. a common start or end of a deletion and the insertion beside it becomes equal;
/// 2. an equality no longer than the larger side of the change before it and of the change
///    after it is folded into both (repeated until none is left);
/// 3. a replacement that starts or ends inside a word takes in the rest of that word when the
///    rest is at most a quarter of the smaller side of the replacement;
/// 4. a lone insertion or deletion slides to the position where its ends fall best on line,
///    sentence and word boundaries;
/// 5. no run boundary is left between the two halves of a surrogate pair;
/// 6. where a deletion and its insertion overlap (the end of one is the start of the other) by
///    at least half of either, the overlap becomes an equal run between them.
/// Every pass rewrites `shape` in place in one walk, so the whole clean-up is linear in the number
/// of steps plus the length of the text it compares, and needs no memory beyond `shape`. The
/// result replaces the content of `edits`.
void cleanUpSemantically(std::vector<Edit>& edits, QStringView earlier, QStringView later, Shape& shape);

} // namespace bx::diff::detail
