#pragma once

#include "screens/compare_files/CompareScreen.h"

namespace bx {

/// Compares the text of two copies of a DOCX document: paragraphs as lines, list items with
/// their running numbers. Formatting, images, headers and comments are not compared.
class DocCompareScreen : public CompareScreen
{
    Q_OBJECT
public:
    /// Starts the comparison of info.oldFile (earlier) with info.newFile (later) at once; the
    /// screen is meant to be shown with MyApp::pushScreen.
    DocCompareScreen(MyApp& app, DocComparisonInfo info, QWidget* parent = nullptr);

    /// Reads the later copy, then the earlier one, extracts their texts and compares them.
    /// Fails with the reader's error (a file that cannot be read, is not a ZIP archive or whose
    /// main part is not well-formed XML).
    QCoro::Task<Result<ComparisonView>> highlightTextDifferences(QString oldFile, QString newFile);
};

} // namespace bx
