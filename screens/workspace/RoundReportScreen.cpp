/*
 * Compares the document lists of two versions and shows the result as a table, filling in the
 * change counts afterwards. The constructor stores the comparison in m_rows, whose length and
 * order then stay fixed, so a table row and its m_rows entry share one index. It then starts
 * countChanges, which works through the replaced rows one after another and writes each result to
 * m_rows first and to the table second. A click runs through activateRow to openRow. Both
 * coroutines can outlast the screen, so they work on copies of a row and test a QPointer before
 * touching members after a wait.
 */
#include "RoundReportScreen.h"

#include "app/CrashHooks.h"
#include "app/MyApp.h"
#include "app/Theme.h"
#include "documents/DocumentServices.h"
#include "screens/workspace/DocumentMenuActions.h"

#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace bx {

namespace {

// Counting from 0 makes Columns equal to 3, the table's column count, so it has to stay last. The
// header labels in retranslate follow the same order.
enum Column { DocumentColumn, ChangeColumn, CountColumn, Columns };

// There is no default case, so a compiler can warn when a new kind of change is not handled.
// Unchanged leaves the switch and takes the final colour.
QColor changeColour(rounds::Change change)
{
    switch (change) {
    case rounds::Change::Added:
        return Theme::AddedTeal;
    case rounds::Change::Removed:
        return Theme::AlertRed;
    case rounds::Change::Replaced:
        return Theme::UpdatedBlue;
    case rounds::Change::Unchanged:
        break;
    }
    return Theme::BrandPurple;
}

// The flags omit ItemIsEditable. The item has no owner until setItem hands it to the table, which
// then deletes it.
QTableWidgetItem* cell(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

} // namespace

RoundReportScreen::RoundReportScreen(MyApp& app, ActionContext actions, QString caseId, BXVersion earlier,
                                     std::vector<BXVersionDocument> earlierDocuments, BXVersion later,
                                     std::vector<BXVersionDocument> laterDocuments, QString appDirectory,
                                     QWidget* parent)
    : ScreenPage(app, QStringLiteral("RoundReportScreen"), parent), m_app(app), m_actions(std::move(actions)),
      m_caseId(std::move(caseId)), m_earlier(std::move(earlier)), m_later(std::move(later)),
      m_appDirectory(std::move(appDirectory)), m_rows(rounds::compareRounds(earlierDocuments, laterDocuments))
{
    auto* layout = addColumn(this, 0);
    QToolButton* back = addBackButton(addTitleBar(this, layout), 20);
    connect(back, &QToolButton::clicked, this, [this] { m_app.popScreen(); });

    auto* body = new QWidget(this);
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(24, 12, 24, 24);
    bodyLayout->setSpacing(12);
    m_heading = new QLabel(body);
    m_heading->setObjectName(QStringLiteral("heading"));
    m_heading->setTextFormat(Qt::PlainText);
    m_heading->setWordWrap(true);
    m_heading->setAlignment(Qt::AlignHCenter);
    m_heading->setFont(Theme::headingFont(16));
    QPalette purple = m_heading->palette();
    purple.setColor(QPalette::WindowText, Theme::BrandPurple);
    m_heading->setPalette(purple);
    bodyLayout->addWidget(m_heading);

    m_table = new QTableWidget(int(m_rows.size()), Columns, body);
    m_table->setObjectName(QStringLiteral("rounds"));
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->verticalHeader()->setVisible(false);
    m_table->horizontalHeader()->setSectionResizeMode(DocumentColumn, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(ChangeColumn, QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setSectionResizeMode(CountColumn, QHeaderView::ResizeToContents);
    m_table->setCursor(Qt::PointingHandCursor);
    connect(m_table, &QTableWidget::cellClicked, this, [this](int row, int) { activateRow(row); });
    bodyLayout->addWidget(m_table, 1);
    layout->addWidget(body, 1);

    // The widgets and m_rows must exist by now, as retranslate fills both. It comes before
    // countChanges because a QCoro task runs at once up to its first wait and works on cells that
    // are already there.
    retranslate();
    startDetached(countChanges(), QStringLiteral("RoundReportScreen::countChanges"));
}

RoundReportScreen::~RoundReportScreen() = default;

QStringView RoundReportScreen::changeKey(rounds::Change change)
{
    switch (change) {
    case rounds::Change::Added:
        return u"roundAdded";
    case rounds::Change::Removed:
        return u"roundRemoved";
    case rounds::Change::Replaced:
        return u"roundReplaced";
    case rounds::Change::Unchanged:
        break;
    }
    return u"roundUnchanged";
}

void RoundReportScreen::retranslate()
{
    const auto date = [](const BXVersion& v) { return v.published.toLocal().toString(QStringLiteral("dd/MM/yyyy, HH:mm")); };
    // {0} stands for the later version and {1} for the earlier one, each as its name, a comma and
    // the local time of publishing.
    m_heading->setText(m_app.translate(u"roundReportHeading")
                           .replace(QStringLiteral("{0}"), m_later.name + QStringLiteral(", ") + date(m_later))
                           .replace(QStringLiteral("{1}"), m_earlier.name + QStringLiteral(", ") + date(m_earlier)));
    m_table->setHorizontalHeaderLabels(
        {m_app.translate(u"documents"), m_app.translate(u"roundChange"), m_app.translate(u"roundChanges")});
    // The change texts are translated, so the rows are filled again along with the headers.
    for (int i = 0; i < int(m_rows.size()); ++i)
        fillRow(i);
}

// Can be called repeatedly for the same row: setItem deletes the item it replaces, so a pointer to
// a cell must not be kept across a call.
void RoundReportScreen::fillRow(int index)
{
    const rounds::RoundRow& row = m_rows[size_t(index)];
    m_table->setItem(index, DocumentColumn, cell(row.fileName()));
    QTableWidgetItem* change = cell(m_app.translate(changeKey(row.change)));
    change->setForeground(changeColour(row.change));
    m_table->setItem(index, ChangeColumn, change);
    QString count;
    // The optional is tested, not the number in it: a count of 0 shows as "0", while a count not
    // yet known shows as an ellipsis. Rows with another kind of change keep an empty cell.
    if (row.change == rounds::Change::Replaced)
        count = row.changes ? QString::number(*row.changes) : QStringLiteral("…");
    QTableWidgetItem* changes = cell(count);
    changes->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_table->setItem(index, CountColumn, changes);
}

QCoro::Task<> RoundReportScreen::countChanges()
{
    QPointer<RoundReportScreen> self(this);
    DocumentServices& documents = m_app.documents();
    const QByteArray key = m_app.encryptionKey();
    for (int i = 0; i < int(m_rows.size()); ++i) {
        // A copy, because the reference would dangle if the screen were destroyed during the wait
        // below.
        const rounds::RoundRow row = m_rows[size_t(i)];
        if (row.change != rounds::Change::Replaced)
            continue;
        // Both copies are dereferenced without a test; this relies on a Replaced row having an
        // earlier and a later document.
        QCoro::Task<std::optional<int>> counting = documents.countChanges(
            *row.earlier, m_earlier.versionId, *row.later, m_later.versionId, m_caseId, m_appDirectory, key);
        const std::optional<int> changes = co_await counting;
        // Closing the screen during the wait ends the counting here, without countsDone.
        if (!self)
            co_return;
        // Stored before fillRow, which reads the count from m_rows.
        m_rows[size_t(i)].changes = changes;
        fillRow(i);
        // fillRow has just written an ellipsis for the empty count. The dash has to follow it, to
        // tell a count that could not be had from one still pending.
        if (!changes)
            m_table->item(i, CountColumn)->setText(QStringLiteral("–"));
    }
    emit countsDone();
}

void RoundReportScreen::activateRow(int index)
{
    // openRow indexes m_rows unchecked, and a negative index would turn into a huge size_t, so
    // both ends are checked here.
    if (index < 0 || index >= int(m_rows.size()))
        return;
    startDetached(openRow(index), QStringLiteral("RoundReportScreen::openRow"));
}

QCoro::Task<> RoundReportScreen::openRow(int index)
{
    QPointer<RoundReportScreen> self(this);
    const rounds::RoundRow row = m_rows[size_t(index)];
    MyApp& app = m_app;
    // Holds for unchanged rows as well as replaced ones, so both open a comparison.
    if (row.earlier && row.later) {
        QCoro::Task<std::optional<DocumentMenuActions::Comparison>> preparing = DocumentMenuActions::prepareComparisonWith(
            m_actions, *row.later, m_later, DocumentMenuActions::EarlierCopy{m_earlier, *row.earlier}, m_caseId, m_appDirectory);
        const std::optional<DocumentMenuActions::Comparison> comparison = co_await preparing;
        // Nothing is shown when no comparison could be prepared or the screen was closed
        // meanwhile.
        if (self && comparison)
            DocumentMenuActions::showComparison(app, *comparison);
        co_return;
    }
    // An added or removed document has one copy: it opens with the desktop's application.
    const BXVersionDocument document = row.later ? *row.later : *row.earlier;
    // The id must come from the same side as the document: a removed row has no later copy, so it
    // takes the earlier document with the earlier version's id.
    const QString versionId = row.later ? m_later.versionId : m_earlier.versionId;
    QCoro::Task<> opening = DocumentMenuActions::open(m_actions, document, m_caseId, versionId, m_appDirectory);
    co_await opening;
}

} // namespace bx
