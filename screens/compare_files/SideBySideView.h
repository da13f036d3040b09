#pragma once

#include "documents/compare/Review.h"
#include "documents/compare/SideBySide.h"

#include <QFont>
#include <QWidget>

#include <memory>
#include <vector>

class QPlainTextEdit;
class QStackedWidget;
class QTabBar;
class QTableView;
class QTextDocument;
class QThread;

namespace bx {

class SheetGridModel;

/// The two aligned columns of a comparison, older copy left, newer right, scrolled together.
/// For texts: two read-only, unwrapped text views with one block per aligned row ("olderColumn",
/// "newerColumn"); for spreadsheets: a tab per compared sheet ("sheetTabs") over two grids
/// ("olderGrid", "newerGrid") of the aligned rows.
class SideBySideView : public QWidget
{
    Q_OBJECT
public:
    explicit SideBySideView(QWidget* parent = nullptr);
    ~SideBySideView() override;

    /// The two documents of a text comparison, built by buildSideDocuments(); `spanRows` gives
    /// for each span of the inline body the row it starts on.
    void showText(std::shared_ptr<QTextDocument> left, std::shared_ptr<QTextDocument> right,
                  std::vector<int> spanRows);
    /// The sheets of a spreadsheet review, one tab each (`review` must outlive the view).
    void showSheets(const Review& review);

    [[nodiscard]] bool isBuilt() const { return m_built; }
    /// Scrolls both text columns to the row of `span` and marks the row.
    void goToSpan(qsizetype span);
    /// Shows `sheet`, scrolls both grids to the aligned `row` and selects `column` (-1: the
    /// whole row).
    void goToCell(int sheet, int row, int column);

    [[nodiscard]] QPlainTextEdit* olderColumn() const { return m_left; }
    [[nodiscard]] QPlainTextEdit* newerColumn() const { return m_right; }
    [[nodiscard]] QTableView* olderGrid() const { return m_leftGrid; }
    [[nodiscard]] QTableView* newerGrid() const { return m_rightGrid; }
    [[nodiscard]] QTabBar* sheetTabs() const { return m_tabs; }

    /// The two documents of the side-by-side view of `spans`, built on the calling thread in
    /// `font` and handed to `owner`; `spanRows` receives each span's row.
    static std::pair<std::shared_ptr<QTextDocument>, std::shared_ptr<QTextDocument>>
    buildSideDocuments(const QList<StyledSpan>& spans, const QFont& font, QThread* owner, std::vector<int>& spanRows);

private:
    void showSheet(int index);
    void markRow(int row);

    QStackedWidget* m_pages = nullptr;
    QPlainTextEdit* m_left = nullptr;
    QPlainTextEdit* m_right = nullptr;
    QTabBar* m_tabs = nullptr;
    QTableView* m_leftGrid = nullptr;
    QTableView* m_rightGrid = nullptr;
    const Review* m_review = nullptr;
    std::vector<std::unique_ptr<SheetGridModel>> m_models;
    std::vector<int> m_spanRows;
    bool m_built = false;
};

} // namespace bx
