#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace bx::xlsx {

/// A cell that holds a value, by column index (from 0), with the text form of its value:
/// - text as written, rich-text pieces joined;
/// - whole numbers in decimal without a point; other numbers in the shortest decimal form that
///   reads back to the same double, with at least one digit after the point (2.5, 3.0);
/// - truth values as "true" or "false";
/// - numbers that the cell's style formats as a date or date-time as ISO 8601 universal time
///   with milliseconds ("2024-03-04T00:00:00.000Z"), as a time as "HH:mm:ss";
/// - error values ("#DIV/0!") as written; formula cells as their last computed value.
struct Cell
{
    int column = 0;
    QString text;

    friend bool operator==(const Cell&, const Cell&) = default;
};

/// A row that holds at least one cell with a value, by row index (from 0); cells by column.
struct Row
{
    int index = 0;
    QList<Cell> cells;

    friend bool operator==(const Row&, const Row&) = default;
};

/// A worksheet as read. `rowCount` is one more than the largest row index of any cell in the
/// file and `columnCount` one more than the largest column index, cells without a value
/// included; the dimension a sheet declares for itself plays no part. Positions within these
/// bounds may have no cell with a value; `rows` lists only those that have one, by index.
struct Sheet
{
    QString name;
    int rowCount = 0;
    int columnCount = 0;
    QList<Row> rows;

    /// The text of the cell at (`row`, `column`), or null when no cell there has a value.
    [[nodiscard]] const QString* cellText(int row, int column) const;
};

/// The sheets of a workbook in workbook order; names are unique. Sheets that hold no cells
/// (such as chart sheets) are listed with no rows.
struct Workbook
{
    QList<Sheet> sheets;
    /// The memory the sheets hold, as the reader counted it (xlsx::Limits::maxMemoryBytes).
    qint64 memoryBytes = 0;

    [[nodiscard]] QStringList sheetNames() const;
    /// The sheet named `name`, or null.
    [[nodiscard]] const Sheet* sheet(QStringView name) const;
};

} // namespace bx::xlsx
