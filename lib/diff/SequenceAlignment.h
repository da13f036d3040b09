#pragma once

#include "lib/diff/Deadline.h"
#include "lib/diff/TextDiff.h"

#include <QList>

#include <vector>

namespace bx::diff {

/// The difference of two sequences of numbers (rows of a table, each a number that equal rows
/// share), as spans in element positions with the properties of differenceSpans(): no empty
/// span, never two adjacent spans of the same operation, a deletion before the insertion that
/// replaces it. Myers' algorithm without the text clean-up; past `deadline` the rest is one
/// deletion and one insertion. Pure; may run on any thread.
[[nodiscard]] QList<Span> alignSequences(const std::vector<quint32>& earlier, const std::vector<quint32>& later,
                                         const Deadline& deadline);

} // namespace bx::diff
