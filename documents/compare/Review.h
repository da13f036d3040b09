#pragma once

#include "documents/compare/ChangeList.h"
#include "documents/compare/Comparison.h"
#include "documents/compare/SheetComparison.h"
#include "lib/xlsx/Workbook.h"

#include <QList>

#include <memory>

namespace bx {

/// A comparison as a reviewer works with it: the inline body exactly as the plain comparison
/// gives it, the list of changes in order, and for spreadsheets the sheets compared cell by cell
/// (whose sheets the two workbooks held here keep alive). A plain value; copies share the
/// workbooks, which nothing changes.
struct Review
{
    QList<StyledSpan> spans;
    QList<Change> changes;
    /// Spreadsheets (XLSX and CSV) only.
    bool spreadsheet = false;
    std::shared_ptr<const xlsx::Workbook> earlierBook;
    std::shared_ptr<const xlsx::Workbook> laterBook;
    QList<compare::SheetComparison> sheets;
};

// The comparisons of compareTextFiles() and its siblings with their change lists. Each reads
// the files the same way and fails with the same errors; like them, they keep no state and may
// run on any thread.
namespace compare {

/// Text and converted PDF files; changes numbered by line.
Result<Review> reviewTextFiles(const QString& oldFile, const QString& newFile);
/// DOCX files; changes numbered by paragraph (the lines of the extracted text).
Result<Review> reviewDocxFiles(const QString& oldFile, const QString& newFile);
/// CSV files: the inline body of the grids, changes found cell by cell after aligning the
/// records (cells by A1 address, runs of inserted or deleted records by line).
Result<Review> reviewCsvFiles(const QString& oldFile, const QString& newFile);
/// XLSX workbooks: the inline body of compareWorkbookFiles() (its sheet-count line and notices
/// included), sheets matched by name (or found renamed) and compared cell by cell. The cell
/// comparison holds no more than the workbooks and the aligned rows.
Result<Review> reviewWorkbookFiles(const QString& oldFile, const QString& newFile, const SheetTexts& texts,
                                   qint64 maxMemoryBytes);

} // namespace compare

} // namespace bx
