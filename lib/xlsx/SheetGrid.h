#pragma once

#include "lib/xlsx/Workbook.h"

#include "lib/base/Result.h"

namespace bx::xlsx {

/// Error code of sheetGridText().
inline const QString GridTooLarge = QStringLiteral("grid-too-large");

/// Default bound on the length of a grid, in UTF-16 code units (256 MB of text).
inline constexpr qint64 kMaxGridLength = qint64(128) << 20;

/// The text grid of `sheet`, the form in which two copies of a sheet are compared:
/// two line feeds, `label` (the caller's word for "sheet"), a blank, the sheet's name and two
/// line feeds; then for each row index below the row count a line feed, and for each column
/// index below the column count the cell's text followed by a tab. A position without a cell
/// with a value has a tab as its text, so it gives two tabs.
///
/// The grid grows with the row count times the column count, which two cells far apart make
/// large whatever the file's size; past `maxLength` code units it fails with GridTooLarge
/// before allocating anything.
[[nodiscard]] bx::Result<QString> sheetGridText(const Sheet& sheet, QStringView label, qint64 maxLength = kMaxGridLength);

} // namespace bx::xlsx
