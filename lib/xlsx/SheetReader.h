#pragma once

#include "lib/docx/XmlReader.h"
#include "lib/xlsx/NumberFormats.h"
#include "lib/xlsx/Workbook.h"

#include "store/Result.h"

#include <vector>

namespace bx::xlsx::detail {

/// What reading a sheet needs from the rest of its workbook.
struct SheetContext
{
    const std::vector<QString>& sharedStrings;
    const std::vector<ValueFormat>& styleFormats; ///< by cell style index
    bool date1904 = false;
    qint64 maxCells = 0;
    qint64& cells; ///< cells with a value read so far in the workbook, counted on
};

/// The sheet `name` from its part, read as a stream by `xml` (worksheet / sheetData / row / c /
/// v or is): its cells' text forms, sorted, with the counts that the cells' positions give.
[[nodiscard]] bx::Result<Sheet> readSheet(ooxml::XmlReader& xml, const QString& name, const SheetContext& context);

} // namespace bx::xlsx::detail
