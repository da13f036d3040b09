/*
 * Runs the shared diff engine over two number vectors, gathering edits in a local list that
 * becomes spans at the end.
 */
#include "lib/diff/SequenceAlignment.h"

#include "lib/diff/SequenceDiff.h"

namespace bx::diff {

QList<Span> alignSequences(const std::vector<quint32>& earlier, const std::vector<quint32>& later,
                           const Deadline& deadline)
{
    detail::EditList edits;
    detail::SequenceWorkspace workspace;
    // Watches the same list the search fills: the time reserved for finishing grows with its size,
    // so 1000 edits reserve 2.05 ms.
    detail::DeadlineWatch watch(deadline, &edits);
    const Options defaults;
    detail::diffSequences(earlier.data(), qsizetype(earlier.size()), later.data(), qsizetype(later.size()), watch,
                          defaults.costLimit, workspace, edits);
    return detail::spansOf(edits.edits());
}

} // namespace bx::diff
