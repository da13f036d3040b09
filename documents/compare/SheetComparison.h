#pragma once

#include "documents/compare/ChangeList.h"
#include "lib/diff/Deadline.h"
#include "lib/xlsx/Workbook.h"

#include <QList>
#include <QString>

namespace bx::compare {

/// One row of two aligned sheets: its index in the earlier and in the later sheet (from 0), or
/// -1 on the side that lacks it (an inserted or a deleted row).
struct AlignedRow
{
    int earlier = -1;
    int later = -1;

    friend bool operator==(const AlignedRow&, const AlignedRow&) = default;
};

/// Two copies of a sheet compared cell by cell. The sheets are not owned: whoever holds the
/// comparison keeps their workbooks alive. A sheet found in only one copy has null on the other
/// side; all its rows are then one-sided.
struct SheetComparison
{
    const xlsx::Sheet* earlier = nullptr;
    const xlsx::Sheet* later = nullptr;
    /// The larger column count of the two.
    int columnCount = 0;
    QList<AlignedRow> rows;
    /// For each aligned row, the columns whose cells differ (rows found on both sides only).
    QList<QList<int>> changedColumns;

    /// The sheet's name in the later copy, else in the earlier one.
    [[nodiscard]] QString name() const;
};

/// The letters of a column in A1 notation: 0 is "A", 25 "Z", 26 "AA".
QString columnLetters(int column);
/// `name` as the sheet part of an address: quoted with apostrophes when it holds anything but
/// letters, digits and underscores (an apostrophe inside doubled), then "!"; nothing for an
/// empty name (a CSV file has one unnamed sheet).
QString sheetPrefix(const QString& name);

/// Aligns the rows of `earlier` and `later` (either may be null) and compares the cells of the
/// rows found in both: rows with the same cells are matched by the difference of their
/// sequences, so inserted and deleted rows are found as such; among the rows between two matched
/// ones, rows are paired by the cells they share (in order when both sides have as many), and
/// what stays unpaired is inserted or deleted. A position without a cell and a cell with empty
/// text are alike. Past `deadline` the rest of the rows is aligned coarsely.
SheetComparison compareSheets(const xlsx::Sheet* earlier, const xlsx::Sheet* later, const diff::Deadline& deadline);

/// Appends the changes of `sheet` (the `sheetIndex`th of a review) to `changes`: one per run of
/// inserted or deleted rows ("Prices!5:7", by the rows of the copy that has them) and one per
/// changed cell ("Prices!C14", by the later row), in row order.
void appendSheetChanges(QList<Change>& changes, const SheetComparison& sheet, int sheetIndex);

/// The sheets of two workbooks matched by name and compared, earlier order first, then the
/// sheets found only in the later one. An earlier and a later sheet left without a namesake are
/// taken as one renamed sheet when at least half of their rows are alike. Appends to `changes`
/// one change per added, removed or renamed sheet, followed by the sheet's own changes (none for
/// an added or removed sheet).
QList<SheetComparison> compareWorkbooks(const xlsx::Workbook& earlier, const xlsx::Workbook& later,
                                        QList<Change>& changes, const diff::Deadline& deadline);

} // namespace bx::compare
