/*
 * Shows earlier and later content next to each other, as two text columns or as two grids with a
 * tab per sheet. Text is first turned into documents by buildSideDocuments, which needs no view,
 * and then given to showText; sheets go in through showSheets, which keeps a pointer to the
 * review. In both forms a row number means the same aligned row left and right, and linked scroll
 * bars keep the halves level.
 */
#include "SideBySideView.h"

#include "app/Theme.h"
#include "screens/compare_files/SheetGridModel.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabBar>
#include <QTableView>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QThread>
#include <QVBoxLayout>

namespace bx {

namespace {

const QColor MarkedRow(0xFF, 0xF3, 0xB0);

QPlainTextEdit* column(QWidget* parent, const QString& name)
{
    auto* view = new QPlainTextEdit(parent);
    view->setObjectName(name);
    view->setReadOnly(true);
    // Without wrapping, one block is one line, so equal scroll values show equal rows in both
    // columns.
    view->setLineWrapMode(QPlainTextEdit::NoWrap);
    view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return view;
}

QTableView* grid(QWidget* parent, const QString& name)
{
    auto* view = new QTableView(parent);
    view->setObjectName(name);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->verticalHeader()->setDefaultSectionSize(22);
    // Both grids keep the same fixed row height, so a long text on one side cannot push its rows
    // out of step.
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->horizontalHeader()->setDefaultSectionSize(90);
    return view;
}

/// Moving one scroll bar moves the other to the same value.
void link(QScrollBar* a, QScrollBar* b)
{
    // The two connections do not loop: a moves to 30, b follows to 30, and setting a to 30 again
    // changes nothing, so no further signal is sent.
    QObject::connect(a, &QScrollBar::valueChanged, b, &QScrollBar::setValue);
    QObject::connect(b, &QScrollBar::valueChanged, a, &QScrollBar::setValue);
}

} // namespace

SideBySideView::SideBySideView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("sideBySide"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_pages = new QStackedWidget(this);
    layout->addWidget(m_pages);

    auto* text = new QWidget(m_pages);
    auto* textLayout = new QHBoxLayout(text);
    textLayout->setContentsMargins(0, 0, 0, 0);
    m_left = column(text, QStringLiteral("olderColumn"));
    m_right = column(text, QStringLiteral("newerColumn"));
    textLayout->addWidget(m_left);
    textLayout->addWidget(m_right);
    link(m_left->verticalScrollBar(), m_right->verticalScrollBar());
    link(m_left->horizontalScrollBar(), m_right->horizontalScrollBar());
    // Added first, so this is page 0, which showText selects; the sheets become page 1 for
    // showSheets.
    m_pages->addWidget(text);

    auto* sheets = new QWidget(m_pages);
    auto* sheetsLayout = new QVBoxLayout(sheets);
    sheetsLayout->setContentsMargins(0, 0, 0, 0);
    m_tabs = new QTabBar(sheets);
    m_tabs->setObjectName(QStringLiteral("sheetTabs"));
    m_tabs->setExpanding(false);
    sheetsLayout->addWidget(m_tabs);
    auto* grids = new QHBoxLayout;
    m_leftGrid = grid(sheets, QStringLiteral("olderGrid"));
    m_rightGrid = grid(sheets, QStringLiteral("newerGrid"));
    grids->addWidget(m_leftGrid);
    grids->addWidget(m_rightGrid);
    sheetsLayout->addLayout(grids, 1);
    link(m_leftGrid->verticalScrollBar(), m_rightGrid->verticalScrollBar());
    link(m_leftGrid->horizontalScrollBar(), m_rightGrid->horizontalScrollBar());
    connect(m_tabs, &QTabBar::currentChanged, this, &SideBySideView::showSheet);
    m_pages->addWidget(sheets);
}

// The members are released after this body, but the grids are child widgets that QWidget's
// destructor deletes later still, so they outlive m_models.
SideBySideView::~SideBySideView()
{
    // The grids let go of their models before the models go.
    m_leftGrid->setModel(nullptr);
    m_rightGrid->setModel(nullptr);
}

// Each aligned row becomes one block in both documents, so a block number is a row number on
// either side; a row missing on one side still gets an empty grey block there.
std::pair<std::shared_ptr<QTextDocument>, std::shared_ptr<QTextDocument>>
SideBySideView::buildSideDocuments(const QList<StyledSpan>& spans, const QFont& font, QThread* owner,
                                   std::vector<int>& spanRows)
{
    const QList<compare::SideRow> rows = compare::sideBySideRows(spans, &spanRows);
    const auto make = [&font]() {
        // Once a view takes the document as its child, the view deletes it.
        // A copy of the pointer can outlive the view (a finished task's result), so the deleter
        // asks a guard whether the document still exists.
        auto* doc = new QTextDocument;
        // Three cases: without a parent the document is deleted here; with one it is left to the
        // view; if it is already gone the guard is null and nothing happens.
        std::shared_ptr<QTextDocument> document(doc, [guard = QPointer<QTextDocument>(doc)](QTextDocument*) {
            if (guard && guard->parent() == nullptr)
                delete guard.data();
        });
        document->setUndoRedoEnabled(false);
        document->setDefaultFont(font);
        document->setDocumentLayout(new QPlainTextDocumentLayout(document.get()));
        return document;
    };
    auto left = make();
    auto right = make();
    QTextCharFormat plain;
    plain.setForeground(QColor(Qt::black));
    QTextCharFormat deleted;
    deleted.setForeground(Theme::AlertRed);
    deleted.setFontWeight(QFont::Bold);
    deleted.setFontStrikeOut(true);
    QTextCharFormat inserted;
    inserted.setForeground(Theme::AddedTeal);
    inserted.setFontWeight(QFont::Bold);
    QTextBlockFormat normal;
    QTextBlockFormat missing;
    missing.setBackground(SheetGridModel::MissingRow);

    QTextCursor l(left.get());
    QTextCursor r(right.get());
    l.beginEditBlock();
    r.beginEditBlock();
    bool first = true;
    for (const compare::SideRow& row : rows) {
        // A new document already holds one empty block, which the first row uses: three rows need
        // two insertBlock calls.
        if (!first) {
            l.insertBlock();
            r.insertBlock();
        }
        first = false;
        // insertBlock carries the previous block's format over, so normal rows must be set too or
        // the grey would spread downwards.
        l.setBlockFormat(row.leftPresent ? normal : missing);
        r.setBlockFormat(row.rightPresent ? normal : missing);
        for (const compare::SidePiece& piece : row.left)
            l.insertText(piece.text, piece.changed ? deleted : plain);
        for (const compare::SidePiece& piece : row.right)
            r.insertText(piece.text, piece.changed ? inserted : plain);
    }
    l.endEditBlock();
    r.endEditBlock();
    // An object can be moved only from the thread it lives in, so this follows all the editing;
    // afterwards the documents belong to `owner`.
    left->moveToThread(owner);
    right->moveToThread(owner);
    return {std::move(left), std::move(right)};
}

void SideBySideView::showText(std::shared_ptr<QTextDocument> left, std::shared_ptr<QTextDocument> right,
                              std::vector<int> spanRows)
{
    // The parent is set before the shared pointers go out of scope; otherwise their deleter could
    // destroy documents still on display.
    left->setParent(m_left);
    right->setParent(m_right);
    m_left->setDocument(left.get());
    m_right->setDocument(right.get());
    m_spanRows = std::move(spanRows);
    m_pages->setCurrentIndex(0);
    m_built = true;
}

void SideBySideView::showSheets(const Review& review)
{
    // Only the address is kept, and the models refer to its sheets, so the review must stay alive
    // and unchanged while shown.
    m_review = &review;
    // The first addTab would otherwise emit currentChanged and call showSheet before that sheet's
    // model slots exist.
    const QSignalBlocker blocker(m_tabs);
    while (m_tabs->count() > 0)
        m_tabs->removeTab(0);
    for (const compare::SheetComparison& sheet : review.sheets) {
        m_tabs->addTab(sheet.name());
        m_models.push_back(nullptr); // made when the sheet is first shown
        m_models.push_back(nullptr);
    }
    m_pages->setCurrentIndex(1);
    m_built = true;
    showSheet(0);
}

void SideBySideView::showSheet(int index)
{
    if (m_review == nullptr || index < 0 || index >= m_review->sheets.size())
        return;
    // When goToCell asks for another sheet, the tab follows silently, so that currentChanged does
    // not call back in here.
    if (m_tabs->currentIndex() != index) {
        const QSignalBlocker blocker(m_tabs);
        m_tabs->setCurrentIndex(index);
    }
    // Sheet i uses slots 2i and 2i + 1, so sheet 3 has 6 and 7. Both are filled together, which is
    // why testing the left one is enough.
    auto& left = m_models[std::size_t(index) * 2];
    auto& right = m_models[std::size_t(index) * 2 + 1];
    if (!left) {
        const compare::SheetComparison& sheet = m_review->sheets[index];
        left = std::make_unique<SheetGridModel>(sheet, SheetGridModel::Side::Earlier);
        right = std::make_unique<SheetGridModel>(sheet, SheetGridModel::Side::Later);
    }
    m_leftGrid->setModel(left.get());
    m_rightGrid->setModel(right.get());
}

void SideBySideView::markRow(int row)
{
    for (QPlainTextEdit* view : {m_left, m_right}) {
        const QTextBlock block = view->document()->findBlockByNumber(row);
        if (!block.isValid())
            continue;
        QTextEdit::ExtraSelection mark;
        mark.cursor = QTextCursor(block);
        mark.format.setBackground(MarkedRow);
        mark.format.setProperty(QTextFormat::FullWidthSelection, true);
        view->setExtraSelections({mark});
        QTextCursor cursor(block);
        view->setTextCursor(cursor);
        view->centerCursor();
    }
}

void SideBySideView::goToSpan(qsizetype span)
{
    if (span < 0 || std::size_t(span) >= m_spanRows.size())
        return;
    // With m_spanRows {0, 0, 1}, span 2 marks row 1 in both columns.
    markRow(m_spanRows[std::size_t(span)]);
}

// `row` counts aligned rows, as the models do, not a sheet's own row numbers.
void SideBySideView::goToCell(int sheet, int row, int column)
{
    if (m_review == nullptr)
        return;
    showSheet(sheet);
    for (QTableView* view : {m_leftGrid, m_rightGrid}) {
        if (view->model() == nullptr || row < 0 || row >= view->model()->rowCount())
            continue;
        // A negative column means the entire row; column 0 then gives scrollTo a valid index.
        const QModelIndex index = view->model()->index(row, std::max(column, 0));
        if (column < 0)
            view->selectRow(row);
        else
            view->setCurrentIndex(index);
        view->scrollTo(index, QAbstractItemView::PositionAtCenter);
    }
}

} // namespace bx
