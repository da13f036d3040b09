#pragma once

#include "lib/diff/TextDiff.h"

#include <QList>
#include <QString>
#include <QStringView>

namespace bx {

/// One entry of a comparison's change list: what changed, where, and where it stands in the
/// inline body (span indices) and, for spreadsheets, in the aligned grid.
struct Change
{
    enum class Kind : quint8 {
        Inserted,     ///< text only in the later copy
        Deleted,      ///< text only in the earlier copy
        Replaced,     ///< text of the earlier copy replaced by other text
        Moved,        ///< a block of lines that moved unchanged
        CellChanged,  ///< one cell of a row found in both copies
        RowsInserted, ///< rows only in the later sheet, one entry per run of rows
        RowsDeleted,  ///< rows only in the earlier sheet, one entry per run of rows
        SheetAdded,
        SheetRemoved,
        SheetRenamed,
    };
    /// What `number` counts, or that `address` names the place.
    enum class Place : quint8 { Line, Paragraph, Address };

    Kind kind = Kind::Inserted;
    Place place = Place::Line;
    /// Line or paragraph, from 1: in the later copy, in the earlier one for a deletion.
    int number = 0;
    /// A move's line or paragraph in the earlier copy.
    int movedFrom = 0;
    /// The number of rows of a RowsInserted or RowsDeleted entry.
    int rowCount = 0;
    /// Cells "Prices!C14", rows "Prices!5:7", sheets their name (a renamed one "Old → New").
    QString address;
    /// Short single-line excerpts of what the earlier and the later copy hold there.
    QString earlierExcerpt;
    QString laterExcerpt;

    /// The spans of the inline body that show the change (a move: where it went), or -1.
    qsizetype firstSpan = -1;
    qsizetype spanCount = 0;
    /// A move: the span that shows where it came from.
    qsizetype movedFromSpan = -1;

    /// Spreadsheets: the sheet (index into the review's sheets), the aligned row and the column
    /// the change is at; -1 where it covers more (a whole row, a whole sheet).
    int sheet = -1;
    int row = -1;
    int column = -1;

    friend bool operator==(const Change&, const Change&) = default;
};

/// The totals shown above a change list.
struct ChangeTotals
{
    int insertions = 0;
    int deletions = 0;
    int replacements = 0;
    int moves = 0;
    int changedCells = 0;
    int insertedRows = 0;
    int deletedRows = 0;
    int sheetChanges = 0;

    [[nodiscard]] static ChangeTotals of(const QList<Change>& changes);
};

namespace compare {

/// Longest excerpt kept per side of a change, in code units.
inline constexpr qsizetype ExcerptLength = 60;

/// `text` on one line (line breaks and tabs as blanks, runs of blanks as one), cut to
/// ExcerptLength with "…" after it.
QString excerpt(QStringView text);

/// Appends the changes of the text difference `runs` of `earlier` and `later` to `changes`, in
/// text order: each run of non-equal spans between two equal ones is one change, numbered by
/// the line it starts on (`place` says whether lines are lines or paragraphs); a block of lines
/// that moved unchanged (diff::findMovedBlocks) is one move, listed where it went. Span indices
/// are those of `runs` plus `spanOffset`. Pure.
void appendTextChanges(QList<Change>& changes, const QList<diff::Span>& runs, QStringView earlier, QStringView later,
                       Change::Place place, qsizetype spanOffset = 0);

} // namespace compare

} // namespace bx
