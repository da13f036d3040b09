/*
 * Builds the text grid of one sheet in two passes over the same rows: the first adds up the exact
 * length and refuses a grid past the bound, the second allocates once and writes it.
 */
#include "lib/xlsx/SheetGrid.h"

namespace bx::xlsx {

bx::Result<QString> sheetGridText(const Sheet& sheet, QStringView label, qint64 maxLength)
{
    const QLatin1StringView emptyCell("\t\t");

    // Exact length first: counts are at most 2^20 rows by 2^14 columns, so this cannot overflow.
    const qint64 headerLength = 5 + label.size() + sheet.name.size();
    // Each position is first counted as two tabs, and each cell then trades one of them for its
    // text: 2 rows by 3 columns with one cell "abc" give 2 * 7 + 2 = 16 after the header.
    qint64 length = headerLength + qint64(sheet.rowCount) * (1 + 2 * qint64(sheet.columnCount));
    for (const Row& row : sheet.rows) {
        for (const Cell& cell : row.cells)
            length += cell.text.size() - 1; // its text and a tab instead of two tabs
    }
    if (length > maxLength) {
        return bx::Error(QStringLiteral("The sheet \"%1\" is too large to compare: %2 rows by %3 columns make %4 "
                                        "characters, more than %5.")
                             .arg(sheet.name)
                             .arg(sheet.rowCount)
                             .arg(sheet.columnCount)
                             .arg(length)
                             .arg(maxLength),
                         GridTooLarge);
    }

    QString out;
    out.reserve(qsizetype(length));
    out += QLatin1StringView("\n\n");
    out += label;
    out += QLatin1Char(' ');
    out += sheet.name;
    out += QLatin1StringView("\n\n");
    auto row = sheet.rows.cbegin();
    for (int r = 0; r < sheet.rowCount; ++r) {
        out += QLatin1Char('\n');
        // The iterators step forward only on a match, so rows and cells must be sorted by index
        // without duplicates; one out of place would be left out together with those after it.
        const bool filled = row != sheet.rows.cend() && row->index == r;
        auto cell = filled ? row->cells.cbegin() : QList<Cell>::const_iterator();
        const auto cellsEnd = filled ? row->cells.cend() : QList<Cell>::const_iterator();
        for (int c = 0; c < sheet.columnCount; ++c) {
            if (filled && cell != cellsEnd && cell->column == c) {
                out += cell->text;
                out += QLatin1Char('\t');
                ++cell;
            } else {
                out += emptyCell;
            }
        }
        if (filled)
            ++row;
    }
    return out;
}

} // namespace bx::xlsx
