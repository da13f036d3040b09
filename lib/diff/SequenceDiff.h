#pragma once

#include "lib/diff/Deadline.h"
#include "lib/diff/EditList.h"

#include <QtGlobal>

#include <vector>

namespace bx::diff::detail {

/// One computation's view of its deadline. It counts as passed early enough to leave time for
/// the work that follows the search (the clean-up, which takes time in proportion to the
/// number of edits found so far), so that the whole computation ends close to the deadline.
/// Once passed, it stays passed without reading the clock again; passedAfter() reads the clock
/// only once enough work has been done since the last reading, so that thousands of small
/// regions do not cost thousands of clock readings.
class DeadlineWatch
{
public:
    explicit DeadlineWatch(const Deadline& deadline, const EditList* found = nullptr,
                           qsizetype readingInterval = 1 << 14)
        : m_deadline(deadline), m_found(found), m_readingInterval(readingInterval)
    {
    }

    [[nodiscard]] bool passed()
    {
        if (!m_passed) {
            using std::chrono::nanoseconds;
            const auto edits = m_found != nullptr ? qint64(m_found->edits().size()) : 0;
            m_passed = m_deadline.passedWithin(finishingTime + nanoseconds(edits * finishingTimePerEdit.count()));
            m_work = 0;
        }
        return m_passed;
    }

    /// `work`: elements compared since the last call, about.
    [[nodiscard]] bool passedAfter(qsizetype work)
    {
        m_work += work;
        return m_work >= m_readingInterval ? passed() : m_passed;
    }

private:
    static constexpr std::chrono::nanoseconds finishingTime = std::chrono::milliseconds(2);
    static constexpr std::chrono::nanoseconds finishingTimePerEdit{50};

    const Deadline& m_deadline;
    const EditList* m_found;
    qsizetype m_readingInterval;
    bool m_passed = false;
    qsizetype m_work = 0;
};

/// Scratch memory that one difference reuses for all the regions it compares, so that a large
/// input costs a few small buffers instead of one allocation per region.
struct SequenceWorkspace
{
    struct Task
    {
        qsizetype x;
        qsizetype y;
        qsizetype n;
        qsizetype m;
        bool equalOnly; // emit `n` equal elements instead of comparing a region
    };

    std::vector<qsizetype> forward;
    std::vector<qsizetype> reverse;
    std::vector<Task> tasks;
};

/// Appends to `out` an edit script from a[0, n) to b[0, m), by Myers' O(ND) difference
/// algorithm in linear space: common prefix and suffix are trimmed, a shorter side contained in
/// the longer one is found directly, otherwise the middle snake of a shortest edit path splits
/// the region and both halves are compared in turn (from an explicit stack, not by recursion).
///
/// The script is minimal while each search stays within `costLimit` steps per direction
/// (0: unlimited); beyond it the region is split at the furthest points reached. Once
/// `deadline` has passed, each region not yet compared is appended as one deletion and one
/// insertion.
template <typename T>
void diffSequences(const T* a, qsizetype n, const T* b, qsizetype m, DeadlineWatch& deadline, int costLimit,
                   SequenceWorkspace& workspace, EditList& out);

extern template void diffSequences<char16_t>(const char16_t*, qsizetype, const char16_t*, qsizetype, DeadlineWatch&,
                                             int, SequenceWorkspace&, EditList&);
extern template void diffSequences<quint32>(const quint32*, qsizetype, const quint32*, qsizetype, DeadlineWatch&, int,
                                            SequenceWorkspace&, EditList&);

/// Number of leading elements a[i] == b[i], i < limit.
template <typename T>
qsizetype commonPrefixLength(const T* a, const T* b, qsizetype limit);
/// Number of trailing elements equal in a[0, n) and b[0, m).
template <typename T>
qsizetype commonSuffixLength(const T* a, qsizetype n, const T* b, qsizetype m);

extern template qsizetype commonPrefixLength<char16_t>(const char16_t*, const char16_t*, qsizetype);
extern template qsizetype commonSuffixLength<char16_t>(const char16_t*, qsizetype, const char16_t*, qsizetype);

} // namespace bx::diff::detail
