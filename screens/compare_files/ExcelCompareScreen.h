#pragma once

#include "screens/compare_files/CompareScreen.h"

namespace bx {

/// Compares two copies of an XLSX workbook sheet by sheet: a line with both sheet counts, then
/// for each sheet of the earlier copy either the difference of its text grid with the later
/// sheet of the same name or a blue notice that it cannot be compared. When the later copy has
/// more sheets, only a blue notice is shown.
class ExcelCompareScreen : public CompareScreen
{
    Q_OBJECT
public:
    /// Bytes of memory one comparison may hold at once by default (see maxMemoryBytes).
    static constexpr qint64 DefaultMaxMemoryBytes = compare::DefaultWorkbookMemoryBytes;

    /// Starts the comparison of info.oldFile (earlier) with info.newFile (later) at once; the
    /// screen is meant to be shown with MyApp::pushScreen. `maxMemoryBytes` bounds what the
    /// comparison holds at once, as the workbook reader counts it: both files' bytes while they
    /// are read, both workbooks, and the text grids of the sheets being compared.
    ExcelCompareScreen(MyApp& app, DocComparisonInfo info, QWidget* parent = nullptr,
                       qint64 maxMemoryBytes = DefaultMaxMemoryBytes);

    /// Reads the later, then the earlier workbook and builds the spans. Fails with the reader's
    /// error (a file that cannot be read, not an XLSX archive, a workbook without sheets, a
    /// comparison that would pass its memory bound; the later workbook's share is taken
    /// before the earlier one is read).
    QCoro::Task<Result<ComparisonView>> _highlightTextDifferences();

private:
    qint64 m_maxMemoryBytes;
};

} // namespace bx
