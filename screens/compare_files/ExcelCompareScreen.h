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
    /// Starts the comparison of info.oldFile (earlier) with info.newFile (later) at once; the
    /// screen is meant to be shown with MyApp::pushScreen.
    ExcelCompareScreen(MyApp& app, DocComparisonInfo info, QWidget* parent = nullptr);

    /// Reads the later, then the earlier workbook and builds the spans. Fails with the reader's
    /// error (a file that cannot be read, not an XLSX archive, a workbook without sheets).
    QCoro::Task<Result<ComparisonView>> _highlightTextDifferences();
};

} // namespace bx
