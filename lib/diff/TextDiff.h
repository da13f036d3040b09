#pragma once

#include "lib/diff/Deadline.h"

#include <QList>
#include <QString>
#include <QStringView>

namespace bx::diff {

enum class Operation : quint8 { Equal, Delete, Insert };

/// One run of a difference. Joining the texts of the equal and deleted runs gives the earlier
/// text, joining those of the equal and inserted runs gives the later text.
struct Run
{
    Operation operation;
    QString text;

    friend bool operator==(const Run&, const Run&) = default;
};

/// A run as positions instead of a copy of its text: it covers `length` code units starting at
/// `earlierPos` in the earlier text (equal and deleted runs) and at `laterPos` in the later text
/// (equal and inserted runs).
struct Span
{
    Operation operation;
    qsizetype earlierPos;
    qsizetype laterPos;
    qsizetype length;

    friend bool operator==(const Span&, const Span&) = default;
};

/// Tuning of the engine. The defaults suit documents; tests lower them to reach the line pass
/// and the cost limit with small inputs.
struct Options
{
    /// A differing region whose two sides hold more code units than this together is first
    /// compared line by line; only the changed lines are then compared character by character.
    qsizetype lineModeThreshold = 4096;
    /// Per direction, the number of edit steps one search for a middle snake may take before it
    /// splits the region at the furthest point it reached (GNU diff's "too expensive" idea).
    /// Results stay minimal for regions of up to twice this many edits; 0 means no limit.
    int costLimit = 256;
    /// About how many elements are compared between two readings of the deadline's clock.
    /// Tests set 1, so that a deadline can pass anywhere in a small comparison.
    qsizetype clockReadingInterval = 1 << 14;
};

/// The difference from `earlier` to `later`, on UTF-16 code units, as positions into the two
/// texts: never two adjacent runs of the same operation, no empty run, a deletion before the
/// insertion it replaces, and no run boundary between the two halves of a surrogate pair (in
/// either text, valid UTF-16 or not). Myers' O(ND) algorithm finds the edits, after a line-level
/// pass for long texts; a semantic clean-up then folds short equalities into the changes around
/// them, completes words of which a replacement leaves only a short rest, moves lone insertions
/// and deletions onto word and line boundaries and pulls overlaps between a deletion and its
/// insertion out as equal runs. It never adds more changed text than a rest a quarter of the
/// replacement's length on each side: a spelling change inside a word stays that small.
///
/// The search stops early enough for the clean-up to end near `deadline`; the region it was
/// comparing then, and every region after it, is reported as one deletion and one insertion, so
/// the result stays correct, only coarser. A pure function of its arguments: it may run on any
/// thread, needs no event loop and reads nothing but the deadline's clock. Each thread keeps its
/// scratch memory between calls (first writes to fresh memory are slow); the result is the only
/// allocation per call.
[[nodiscard]] QList<Span> differenceSpans(QStringView earlier, QStringView later, const Deadline& deadline,
                                          const Options& options = {});

/// The same difference with a copy of each run's text. For texts of megabytes, copying the runs
/// can cost more than comparing them; callers that only read the texts should take the spans.
[[nodiscard]] QList<Run> difference(QStringView earlier, QStringView later, const Deadline& deadline,
                                    const Options& options = {});

/// The text of a span of the difference of `earlier` and `later`.
[[nodiscard]] QStringView spanText(const Span& span, QStringView earlier, QStringView later);

} // namespace bx::diff
