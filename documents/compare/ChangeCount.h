#pragma once

#include "documents/compare/Comparison.h"

#include <QList>
#include <QString>

#include <optional>

namespace bx::compare {

/// The changed passages of a comparison: maximal runs of spans that are not equal text, so an
/// inserted word that replaces a deleted one counts once.
int countChangedPassages(const QList<StyledSpan>& spans);

/// The changed passages between two local copies of a document whose extension is
/// `extension` (compared in lower case: txt, docx, csv, xlsx and xls; a PDF through text files
/// converted beforehand is a txt). Nothing for another type or when a copy cannot be read.
/// Reads both files: run on a worker.
std::optional<int> countChanges(const QString& oldFile, const QString& newFile, const QString& extension);

} // namespace bx::compare
