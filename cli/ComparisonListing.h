#pragma once

#include "documents/compare/Comparison.h"

#include <QList>
#include <QString>

namespace bx {

/// The comparison as a listing for people, line by line: an unchanged line starts with two
/// blanks; a line with changes is given twice, as it was ("- ") and as it is ("+ "), each with
/// only the text of its side, and left out on a side where it holds nothing (a line inserted
/// or deleted whole); a notice of the comparison (sheet counts, a sheet that cannot be
/// compared) starts with "# ". Then one line of totals: "insertions N, deletions M"
/// (characters).
QString unifiedListing(const QList<StyledSpan>& spans);

/// The comparison for programs, as one JSON object: "runs", the spans in order, each
/// {"op": "equal" | "insert" | "delete" | "notice", "text": ...} (the text as compared,
/// without the blank the screens add after a change), and "insertions"/"deletions", the
/// number of characters inserted and deleted. One line, ended by a line feed.
QString comparisonJson(const QList<StyledSpan>& spans);

} // namespace bx
