#include "lib/diff/SequenceAlignment.h"

#include "lib/diff/SequenceDiff.h"

namespace bx::diff {

QList<Span> alignSequences(const std::vector<quint32>& earlier, const std::vector<quint32>& later,
                           const Deadline& deadline)
{
    detail::EditList edits;
    detail::SequenceWorkspace workspace;
    detail::DeadlineWatch watch(deadline, &edits);
    const Options defaults;
    detail::diffSequences(earlier.data(), qsizetype(earlier.size()), later.data(), qsizetype(later.size()), watch,
                          defaults.costLimit, workspace, edits);
    QList<Span> spans;
    spans.reserve(qsizetype(edits.edits().size()));
    qsizetype pa = 0;
    qsizetype pb = 0;
    for (const detail::Edit& e : edits.edits()) {
        spans.append(Span{e.operation, pa, pb, e.length});
        if (e.operation != Operation::Insert)
            pa += e.length;
        if (e.operation != Operation::Delete)
            pb += e.length;
    }
    return spans;
}

} // namespace bx::diff
