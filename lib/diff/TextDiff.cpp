#include "lib/diff/TextDiff.h"

#include "lib/diff/LineIndex.h"
#include "lib/diff/SemanticCleanup.h"
#include "lib/diff/SequenceDiff.h"

namespace bx::diff {

namespace {

using detail::Edit;
using detail::EditList;

// Everything one comparison allocates. Large texts make these buffers large, and first writes
// to fresh memory are slow, so each thread keeps its workspace between comparisons.
struct Workspace
{
    detail::SequenceWorkspace sequence;
    detail::LineIndex lines;
    EditList lineEdits;
    EditList edits;
    detail::Shape shape;
    bool busy = false;
};

class Engine
{
public:
    Engine(QStringView earlier, QStringView later, const Deadline& deadline, const Options& options, Workspace& work)
        : m_earlier(earlier), m_later(later), m_deadline(deadline, &work.edits, options.clockReadingInterval),
          m_options(options), m_work(work)
    {
    }

    // The cleaned-up script, in the workspace's edit list.
    const std::vector<Edit>& run()
    {
        m_work.edits.clear();
        const char16_t* a = m_earlier.utf16();
        const char16_t* b = m_later.utf16();
        qsizetype n = m_earlier.size();
        qsizetype m = m_later.size();
        const qsizetype prefix = detail::commonPrefixLength(a, b, std::min(n, m));
        n -= prefix;
        m -= prefix;
        const qsizetype suffix = detail::commonSuffixLength(a + prefix, n, b + prefix, m);
        n -= suffix;
        m -= suffix;
        m_work.edits.add(Operation::Equal, prefix);
        // Read the clock once up front: later readings wait for enough work, and a deadline that
        // has already passed must not let even a small region be refined.
        const bool expired = m_deadline.passed();
        if (expired || n == 0 || m == 0 || n + m <= m_options.lineModeThreshold
            || !compareByLines(prefix, prefix, n, m))
            compareCharacters(prefix, prefix, n, m);
        m_work.edits.add(Operation::Equal, suffix);
        detail::cleanUpSemantically(m_work.edits.edits(), m_earlier, m_later, m_work.shape);
        return m_work.edits.edits();
    }

private:
    void compareCharacters(qsizetype x, qsizetype y, qsizetype n, qsizetype m)
    {
        detail::diffSequences(m_earlier.utf16() + x, n, m_later.utf16() + y, m, m_deadline, m_options.costLimit,
                              m_work.sequence, m_work.edits);
    }

    // Lines found in only one text can never be equal, so the line pass compares only the
    // lines found in both; every line between two matched lines is then part of a changed
    // region, which is compared character by character. False if the texts are too large for
    // the line index; nothing has been emitted then.
    bool compareByLines(qsizetype x, qsizetype y, qsizetype n, qsizetype m)
    {
        detail::LineIndex& index = m_work.lines;
        if (!index.build(m_earlier.sliced(x, n), m_later.sliced(y, m)))
            return false;
        const auto& ea = index.earlier();
        const auto& la = index.later();

        EditList& lineEdits = m_work.lineEdits;
        lineEdits.clear();
        detail::diffSequences(ea.sharedIds.data(), qsizetype(ea.sharedIds.size()), la.sharedIds.data(),
                              qsizetype(la.sharedIds.size()), m_deadline, m_options.costLimit, m_work.sequence,
                              lineEdits);

        // Walk the matched lines; (doneA, doneB) is the first line of each text not yet emitted.
        std::size_t doneA = 0;
        std::size_t doneB = 0;
        std::size_t sa = 0;
        std::size_t sb = 0;
        const auto changedUpTo = [&](std::size_t endA, std::size_t endB) {
            const qsizetype fromA = ea.starts[doneA];
            const qsizetype fromB = la.starts[doneB];
            compareCharacters(x + fromA, y + fromB, ea.starts[endA] - fromA, la.starts[endB] - fromB);
        };
        for (const Edit& e : lineEdits.edits()) {
            const auto count = std::size_t(e.length);
            if (e.operation == Operation::Delete) {
                sa += count;
            } else if (e.operation == Operation::Insert) {
                sb += count;
            } else {
                for (std::size_t i = 0; i < count; ++i) {
                    const std::size_t lineA = ea.sharedLines[sa + i];
                    const std::size_t lineB = la.sharedLines[sb + i];
                    if (lineA > doneA || lineB > doneB)
                        changedUpTo(lineA, lineB);
                    m_work.edits.add(Operation::Equal, ea.starts[lineA + 1] - ea.starts[lineA]);
                    doneA = lineA + 1;
                    doneB = lineB + 1;
                }
                sa += count;
                sb += count;
            }
        }
        const std::size_t linesA = ea.starts.size() - 1;
        const std::size_t linesB = la.starts.size() - 1;
        if (linesA > doneA || linesB > doneB)
            changedUpTo(linesA, linesB);
        return true;
    }

    QStringView m_earlier;
    QStringView m_later;
    detail::DeadlineWatch m_deadline;
    const Options& m_options;
    Workspace& m_work;
};

// The calling thread's workspace; a fresh one if the thread is already comparing (a clock that
// compares texts itself, say).
template <typename Use>
auto withWorkspace(Use&& use)
{
    thread_local Workspace workspace;
    if (workspace.busy) {
        Workspace own;
        return use(own);
    }
    workspace.busy = true;
    struct Release
    {
        bool& busy;
        ~Release() { busy = false; }
    } release{workspace.busy};
    return use(workspace);
}

} // namespace

QList<Span> differenceSpans(QStringView earlier, QStringView later, const Deadline& deadline, const Options& options)
{
    return withWorkspace([&](Workspace& work) {
        return detail::spansOf(Engine(earlier, later, deadline, options, work).run());
    });
}

QStringView spanText(const Span& span, QStringView earlier, QStringView later)
{
    return span.operation == Operation::Insert ? later.sliced(span.laterPos, span.length)
                                               : earlier.sliced(span.earlierPos, span.length);
}

QList<Run> difference(QStringView earlier, QStringView later, const Deadline& deadline, const Options& options)
{
    const QList<Span> spans = differenceSpans(earlier, later, deadline, options);
    QList<Run> runs;
    runs.reserve(spans.size());
    for (const Span& span : spans)
        runs.append(Run{span.operation, spanText(span, earlier, later).toString()});
    return runs;
}

} // namespace bx::diff
