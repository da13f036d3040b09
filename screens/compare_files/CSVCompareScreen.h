#pragma once

#include "screens/compare_files/CompareScreen.h"

namespace bx {

/// Compares two CSV copies as tab-separated grids, so quoting, separators inside quotes and the
/// way numbers are written make no difference.
class CSVCompareScreen : public CompareScreen
{
    Q_OBJECT
public:
    /// Starts the comparison of info.oldFile (earlier) with info.newFile (later) at once; the
    /// screen is meant to be shown with MyApp::pushScreen.
    CSVCompareScreen(MyApp& app, DocComparisonInfo info, QWidget* parent = nullptr);

    /// Reads and parses the later, then the earlier copy and compares their grids. Fails with the
    /// reading error (a missing or unreadable file, bytes that are not UTF-8).
    QCoro::Task<Result<ComparisonView>> _highlightTextDifferences();
};

} // namespace bx
