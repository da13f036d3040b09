/*
 * Looks up sheets by exact name and cells by position, handing out pointers into the workbook's
 * own lists, which hold only while those lists are unchanged.
 */
#include "lib/xlsx/Workbook.h"

#include <algorithm>

namespace bx::xlsx {

const QString* Sheet::cellText(int row, int column) const
{
    // Both searches need rows and cells in rising order, as the reader leaves them, and give the
    // first index not below the one sought, hence the check for equality.
    const auto rowAt = std::lower_bound(rows.begin(), rows.end(), row, [](const Row& r, int i) { return r.index < i; });
    if (rowAt == rows.end() || rowAt->index != row)
        return nullptr;
    const auto cellAt = std::lower_bound(rowAt->cells.begin(), rowAt->cells.end(), column,
                                         [](const Cell& c, int i) { return c.column < i; });
    if (cellAt == rowAt->cells.end() || cellAt->column != column)
        return nullptr;
    return &cellAt->text;
}

QStringList Workbook::sheetNames() const
{
    QStringList names;
    names.reserve(sheets.size());
    for (const Sheet& s : sheets)
        names.append(s.name);
    return names;
}

const Sheet* Workbook::sheet(QStringView name) const
{
    for (const Sheet& s : sheets) {
        if (s.name == name)
            return &s;
    }
    return nullptr;
}

} // namespace bx::xlsx
