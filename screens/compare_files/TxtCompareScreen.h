#pragma once

#include "screens/compare_files/CompareScreen.h"

namespace bx {

/// Compares two plain-text copies (also the text files converted from PDF documents): both are
/// read whole as UTF-8 and their character difference is shown.
class TxtCompareScreen : public CompareScreen
{
    Q_OBJECT
public:
    /// Starts the comparison of info.oldFile (earlier) with info.newFile (later) at once; the
    /// screen is meant to be shown with MyApp::pushScreen.
    TxtCompareScreen(MyApp& app, DocComparisonInfo info, QWidget* parent = nullptr);

    /// Reads the later, then the earlier copy as UTF-8 text and compares them. Fails with the
    /// reading error (a missing or unreadable file, bytes that are not UTF-8).
    QCoro::Task<Result<ComparisonView>> _highlightTextDifferences();
};

} // namespace bx
