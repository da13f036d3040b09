#include "CompareScreen.h"

#include "app/AppBar.h"
#include "app/CrashHooks.h"
#include "app/Theme.h"
#include "app/platform/PreferencesService.h"
#include "app/platform/SaveDialog.h"
#include "app/platform/SystemLocale.h"
#include "documents/summary/RedlinePdf.h"
#include "lib/base/AssetService.h"
#include "lib/base/Files.h"
#include "screens/compare_files/SideBySideView.h"

#include <QCoroFuture>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QShortcut>
#include <QSplitter>
#include <QLocale>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextLayout>
#include <QTextCursor>
#include <QTextDocument>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace bx {

namespace compare {

QString heading(const MyApp& app, const DocComparisonInfo& info)
{
    // Month names follow the operating system's regional setting, not the interface language.
    const QLocale locale(app.platform().systemLocale().name());
    const auto published = [&locale](const BXVersion& version) {
        return locale.toString(version.published.toLocal(), QStringLiteral("d MMMM yyyy, HH:mm"));
    };
    const BXVersionDocument& document = info.newVersionDocument;
    // A document named plan with extension docx gives an empty line, "<compareVersions> plan.docx
    // published on", "<olderVersion> 3 May 2024, 14:05" and "<newerVersion> 7 June 2024, 09:30",
    // with no line break at the end.
    return QStringLiteral("\n") + app.translate(u"compareVersions") + QLatin1Char(' ') + document.name
        + QLatin1Char('.') + document.extension + QStringLiteral(" published on\n") + app.translate(u"olderVersion")
        + QLatin1Char(' ') + published(info.oldVersion) + QLatin1Char('\n') + app.translate(u"newerVersion")
        + QLatin1Char(' ') + published(info.newVersion);
}

namespace {

QTextCharFormat formatOf(StyledSpan::Style style)
{
    QTextCharFormat format;
    switch (style) {
    case StyledSpan::Style::Equal:
    case StyledSpan::Style::Notice:
        format.setForeground(QColor(Qt::black));
        format.setFontWeight(QFont::Normal);
        break;
    case StyledSpan::Style::Inserted:
        format.setForeground(Theme::AddedTeal);
        format.setFontWeight(QFont::Bold);
        break;
    case StyledSpan::Style::Deleted:
        // The line through the text takes the text's colour.
        format.setForeground(Theme::AlertRed);
        format.setFontWeight(QFont::Bold);
        format.setFontStrikeOut(true);
        break;
    case StyledSpan::Style::Refusal:
        format.setForeground(Theme::UpdatedBlue);
        format.setFontWeight(QFont::Normal);
        break;
    }
    return format;
}

} // namespace

std::shared_ptr<QTextDocument> buildBody(const QList<StyledSpan>& spans, const QFont& font, QThread* owner)
{
    // Once the view takes the document as its child, the view deletes it.
    std::shared_ptr<QTextDocument> document(new QTextDocument, [](QTextDocument* doc) {
        if (doc->parent() == nullptr)
            delete doc;
    });
    // Nothing here is ever undone, so the inserts below need not be recorded.
    document->setUndoRedoEnabled(false);
    document->setDefaultFont(font);
    // Laid out the way the body view lays out text, so that taking it over costs the interface
    // thread as little as possible.
    document->setDocumentLayout(new QPlainTextDocumentLayout(document.get()));
    QTextOption wrapping = document->defaultTextOption();
    // Breaks a long run without blanks anywhere if need be; the body view has no horizontal scroll
    // bar to reach the rest.
    wrapping.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document->setDefaultTextOption(wrapping);
    // Indexed below by int(span.style), so the entries must stand in the order of the Style
    // enumerators. A new or moved style needs the same change here.
    const QTextCharFormat formats[] = {formatOf(StyledSpan::Style::Equal), formatOf(StyledSpan::Style::Inserted),
                                       formatOf(StyledSpan::Style::Deleted), formatOf(StyledSpan::Style::Notice),
                                       formatOf(StyledSpan::Style::Refusal)};
    QTextCursor cursor(document.get());
    // Groups all inserts into one edit, so that the layout handles one change instead of one for
    // each span.
    cursor.beginEditBlock();
    for (const StyledSpan& span : spans)
        cursor.insertText(span.text, formats[int(span.style)]);
    cursor.endEditBlock();
    // Gives every block its layout object here rather than when the view first sets its width.
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        (void)block.layout();
    // Must stay the last use of the document on this thread. An object can be pushed to another
    // thread only from the one it lives in and only without a parent; its layout, a child, moves
    // along.
    document->moveToThread(owner);
    return document;
}

std::vector<quint8> moveMarks(const Review& review)
{
    std::vector<quint8> marks(std::size_t(review.spans.size()), 0);
    for (const Change& change : review.changes) {
        if (change.kind != Change::Kind::Moved)
            continue;
        if (change.movedFromSpan >= 0 && change.movedFromSpan < review.spans.size())
            marks[std::size_t(change.movedFromSpan)] = 1;
        for (qsizetype i = change.firstSpan; i >= 0 && i < change.firstSpan + change.spanCount && i < review.spans.size(); ++i)
            marks[std::size_t(i)] = 2;
    }
    return marks;
}

std::shared_ptr<QTextDocument> buildBody(const Review& review, const QFont& font, QThread* owner,
                                         std::vector<int>& spanStarts)
{
    // Once the view takes the document as its child, the view deletes it; a copy of the pointer
    // can outlive the view (a finished task's result), so the deleter asks a guard.
    auto* doc = new QTextDocument;
    std::shared_ptr<QTextDocument> document(doc, [guard = QPointer<QTextDocument>(doc)](QTextDocument*) {
        if (guard && guard->parent() == nullptr)
            delete guard.data();
    });
    document->setUndoRedoEnabled(false);
    document->setDefaultFont(font);
    document->setDocumentLayout(new QPlainTextDocumentLayout(document.get()));
    QTextOption wrapping = document->defaultTextOption();
    wrapping.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document->setDefaultTextOption(wrapping);
    const QTextCharFormat formats[] = {formatOf(StyledSpan::Style::Equal), formatOf(StyledSpan::Style::Inserted),
                                       formatOf(StyledSpan::Style::Deleted), formatOf(StyledSpan::Style::Notice),
                                       formatOf(StyledSpan::Style::Refusal)};
    // Moved text: brand purple and bold, struck through where it left, underlined where it went.
    QTextCharFormat movedFormats[2];
    for (int end = 0; end < 2; ++end) {
        movedFormats[end].setForeground(Theme::BrandPurple);
        movedFormats[end].setFontWeight(QFont::Bold);
        movedFormats[end].setFontStrikeOut(end == 0);
        movedFormats[end].setFontUnderline(end == 1);
        movedFormats[end].setAnchor(true);
    }
    std::vector<int> moveOf(std::size_t(review.spans.size()), -1);
    for (qsizetype c = 0; c < review.changes.size(); ++c) {
        const Change& change = review.changes[c];
        if (change.kind != Change::Kind::Moved)
            continue;
        if (change.movedFromSpan >= 0 && change.movedFromSpan < review.spans.size())
            moveOf[std::size_t(change.movedFromSpan)] = int(c);
        if (change.firstSpan >= 0 && change.firstSpan < review.spans.size())
            moveOf[std::size_t(change.firstSpan)] = int(c);
    }
    const std::vector<quint8> marks = moveMarks(review);
    spanStarts.clear();
    spanStarts.reserve(std::size_t(review.spans.size()) + 1);
    QTextCursor cursor(document.get());
    cursor.beginEditBlock();
    for (qsizetype i = 0; i < review.spans.size(); ++i) {
        const StyledSpan& span = review.spans[i];
        spanStarts.push_back(cursor.position());
        const quint8 mark = marks[std::size_t(i)];
        if (mark == 0) {
            cursor.insertText(span.text, formats[int(span.style)]);
            continue;
        }
        QTextCharFormat format = movedFormats[mark - 1];
        format.setAnchorHref(QStringLiteral("move:%1").arg(moveOf[std::size_t(i)]));
        cursor.insertText(span.text, format);
    }
    spanStarts.push_back(cursor.position());
    cursor.endEditBlock();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        (void)block.layout();
    document->moveToThread(owner);
    return document;
}

} // namespace compare

namespace {

const QColor MarkedChange(0xFF, 0xF3, 0xB0);

/// `text` with {0}, {1}, ... replaced by `values`.
QString filled(QString text, const QStringList& values)
{
    for (qsizetype i = 0; i < values.size(); ++i)
        text.replace(QLatin1Char('{') + QString::number(i) + QLatin1Char('}'), values[i]);
    return text;
}

QToolButton* toolButton(QWidget* parent, const QString& name, const QString& text)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setText(text);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setAutoRaise(false);
    return button;
}

} // namespace

CompareScreen::CompareScreen(MyApp& app, DocComparisonInfo info, const QString& objectName, QWidget* parent)
    : ScreenPage(app, objectName, parent), m_app(app), m_info(std::move(info))
{
    auto* layout = addColumn(this, 0);
    QToolButton* back = addBackButton(addTitleBar(this, layout), 20);
    connect(back, &QToolButton::clicked, this, [this] { m_app.popScreen(); });

    m_pages = new QStackedWidget(this);
    layout->addWidget(m_pages, 1);

    auto* working = new QWidget(m_pages);
    auto* workingLayout = new QVBoxLayout(working);
    auto* busy = new QProgressBar(working);
    busy->setObjectName(QStringLiteral("busy"));
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setMaximumWidth(200);
    workingLayout->addWidget(busy, 0, Qt::AlignCenter);
    m_pages->addWidget(working);

    m_error = new QLabel(m_pages);
    m_error->setObjectName(QStringLiteral("error"));
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setWordWrap(true);
    m_error->setTextFormat(Qt::PlainText);
    m_pages->addWidget(m_error);

    auto* shown = new QWidget(m_pages);
    auto* shownLayout = new QVBoxLayout(shown);
    shownLayout->setContentsMargins(12, 0, 12, 12);
    shownLayout->setSpacing(0);
    m_heading = new QLabel(shown);
    m_heading->setObjectName(QStringLiteral("heading"));
    m_heading->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_heading->setTextFormat(Qt::PlainText);
    m_heading->setWordWrap(true);
    m_heading->setFont(Theme::headingFont(compare::HeadingFontSize));
    QPalette purple = m_heading->palette();
    purple.setColor(QPalette::WindowText, Theme::BrandPurple);
    m_heading->setPalette(purple);
    shownLayout->addWidget(m_heading);
    shownLayout->addSpacing(20);

    // The review tools: previous, position, next, then the view toggle and the export.
    auto* tools = new QHBoxLayout;
    tools->setContentsMargins(0, 0, 0, 6);
    m_previous = toolButton(shown, QStringLiteral("previousChange"), QStringLiteral("\u25B2 ") + m_app.translate(u"previousChange"));
    m_position = new QLabel(shown);
    m_position->setObjectName(QStringLiteral("changePosition"));
    m_position->setTextFormat(Qt::PlainText);
    m_next = toolButton(shown, QStringLiteral("nextChange"), QStringLiteral("\u25BC ") + m_app.translate(u"nextChange"));
    m_previous->setToolTip(m_app.translate(u"previousChange") + QStringLiteral(" (Shift+F8)"));
    m_next->setToolTip(m_app.translate(u"nextChange") + QStringLiteral(" (F8)"));
    m_sideToggle = toolButton(shown, QStringLiteral("sideBySideToggle"), m_app.translate(u"sideBySide"));
    m_sideToggle->setCheckable(true);
    m_export = toolButton(shown, QStringLiteral("exportRedline"), m_app.translate(u"exportRedline"));
    tools->addWidget(m_previous);
    tools->addWidget(m_position);
    tools->addWidget(m_next);
    tools->addStretch(1);
    tools->addWidget(m_sideToggle);
    tools->addWidget(m_export);
    shownLayout->addLayout(tools);

    auto* splitter = new QSplitter(Qt::Horizontal, shown);
    splitter->setObjectName(QStringLiteral("reviewSplitter"));
    splitter->setChildrenCollapsible(false);
    auto* panel = new QWidget(splitter);
    panel->setObjectName(QStringLiteral("changePanel"));
    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(0, 0, 6, 0);
    m_totals = new QLabel(panel);
    m_totals->setObjectName(QStringLiteral("totals"));
    m_totals->setTextFormat(Qt::PlainText);
    m_totals->setWordWrap(true);
    panelLayout->addWidget(m_totals);
    m_changeList = new QListWidget(panel);
    m_changeList->setObjectName(QStringLiteral("changeList"));
    m_changeList->setUniformItemSizes(true);
    m_changeList->setTextElideMode(Qt::ElideRight);
    panelLayout->addWidget(m_changeList, 1);
    panel->setMinimumWidth(180);

    m_views = new QStackedWidget(splitter);
    m_body = new QPlainTextEdit(m_views);
    m_body->setObjectName(QStringLiteral("body"));
    m_body->setReadOnly(true);
    m_body->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_body->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_body->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_body->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_body->setFrameShape(QFrame::NoFrame);
    m_body->viewport()->installEventFilter(this);
    m_views->addWidget(m_body);
    m_side = new SideBySideView(m_views);
    m_views->addWidget(m_side);
    splitter->addWidget(panel);
    splitter->addWidget(m_views);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({260, 740});
    shownLayout->addWidget(splitter, 1);
    m_pages->addWidget(shown);

    connect(m_previous, &QToolButton::clicked, this, &CompareScreen::previousChange);
    connect(m_next, &QToolButton::clicked, this, &CompareScreen::nextChange);
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_F8), QKeySequence(QKeySequence::FindNext)})
        connect(new QShortcut(keys, this), &QShortcut::activated, this, &CompareScreen::nextChange);
    for (const QKeySequence& keys : {QKeySequence(Qt::SHIFT | Qt::Key_F8), QKeySequence(QKeySequence::FindPrevious)})
        connect(new QShortcut(keys, this), &QShortcut::activated, this, &CompareScreen::previousChange);
    connect(m_changeList, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0 && row != m_current)
            goToChange(row);
    });
    connect(m_changeList, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        goToChange(m_changeList->row(item));
    });
    connect(m_sideToggle, &QToolButton::toggled, this, &CompareScreen::setSideBySide);
    connect(m_export, &QToolButton::clicked, this,
            [this] { startDetached(exportRedline(), this->objectName() + QStringLiteral("::exportRedline")); });

    m_sideBySideChosen = m_app.platform().preferences().readText(compare::SideBySidePreference) == QStringLiteral("true");
    {
        const QSignalBlocker blocker(m_sideToggle);
        m_sideToggle->setChecked(m_sideBySideChosen);
    }
    m_pages->setCurrentIndex(0);
}

CompareScreen::~CompareScreen() = default;

QString CompareScreen::errorText() const
{
    // Empty in the other two states, whatever the label holds.
    return m_state == State::Failed ? m_error->text() : QString();
}

QString CompareScreen::headingText() const
{
    return m_heading->text();
}

QCoro::Task<Result<ComparisonView>> CompareScreen::compareOnWorker(SpanWork work)
{
    // Everything the worker needs is taken now; the screen is not read after the suspension.
    QString heading = compare::heading(m_app, m_info);
    const QFont font = Theme::font(compare::BodyFontSize);
    QThread* owner = thread();
    QFuture<Result<ComparisonView>> running =
        QtConcurrent::run([work = std::move(work), font, owner]() -> Result<ComparisonView> {
            auto review = work();
            if (!review)
                return review.error();
            ComparisonView view;
            view.body = compare::buildBody(*review, font, owner, view.spanStarts);
            view.review = std::move(*review);
            return view;
        });
    auto result = co_await running;
    if (result)
        result->heading = std::move(heading);
    co_return result;
}

void CompareScreen::present(QCoro::Task<Result<ComparisonView>> comparison)
{
    m_state = State::Working;
    m_pages->setCurrentIndex(0);
    // The task's name comes from the object name, for example "DocCompareScreen::compare", so the
    // constructor must have set that name before.
    startDetached(awaitAndShow(std::move(comparison)), objectName() + QStringLiteral("::compare"));
}

QCoro::Task<> CompareScreen::awaitAndShow(QCoro::Task<Result<ComparisonView>> comparison)
{
    // The coroutine can outlive the widget. QPointer turns null when the widget is destroyed, so
    // members may be touched after the co_await only once it has been checked.
    QPointer<CompareScreen> self(this);
    auto result = co_await comparison;
    if (!self)
        co_return;
    if (result)
        showView(std::move(*result));
    else
        showError(result.error());
}

void CompareScreen::showView(ComparisonView view)
{
    m_heading->setText(view.heading);
    m_review = std::move(view.review);
    m_spanStarts = std::move(view.spanStarts);
    m_spanChange.assign(std::size_t(m_review.spans.size()), -1);
    for (qsizetype c = 0; c < m_review.changes.size(); ++c) {
        const Change& change = m_review.changes[c];
        for (qsizetype i = std::max<qsizetype>(change.firstSpan, 0);
             change.firstSpan >= 0 && i < change.firstSpan + change.spanCount && i < m_review.spans.size(); ++i)
            if (m_spanChange[std::size_t(i)] < 0)
                m_spanChange[std::size_t(i)] = int(c);
        if (change.movedFromSpan >= 0 && change.movedFromSpan < m_review.spans.size())
            m_spanChange[std::size_t(change.movedFromSpan)] = int(c);
    }
    QTextDocument* document = view.body.get();
    document->setParent(m_body);
    m_body->setDocument(document);
    m_body->moveCursor(QTextCursor::Start);
    fillChangeList();
    m_state = State::Shown;
    m_pages->setCurrentIndex(2);
    m_current = -1;
    if (m_sideBySideChosen)
        startDetached(buildSideBySide(), objectName() + QStringLiteral("::sideBySide"));
    // The view starts at the first change.
    if (!m_review.changes.isEmpty())
        goToChange(0);
    else
        updateNavigation();
    emit finished();
}

void CompareScreen::fillChangeList()
{
    m_totals->setText(totalsText());
    m_changeList->clear();
    QStringList entries;
    entries.reserve(m_review.changes.size());
    for (const Change& change : std::as_const(m_review.changes))
        entries.append(entryText(change));
    m_changeList->addItems(entries);
}

QString CompareScreen::placeText(const Change& change) const
{
    const auto numbered = [this, &change](int number) {
        return filled(change.place == Change::Place::Paragraph ? m_app.translate(u"placeParagraph")
                                                                : m_app.translate(u"placeLine"),
                      {QString::number(number)});
    };
    switch (change.place) {
    case Change::Place::Line:
    case Change::Place::Paragraph:
        return numbered(change.number);
    case Change::Place::Address:
        return change.address;
    }
    return {};
}

QString CompareScreen::entryText(const Change& change) const
{
    const QString place = placeText(change);
    const auto quoted = [](const QString& text) { return QStringLiteral("\u201C") + text + QStringLiteral("\u201D"); };
    QString what;
    switch (change.kind) {
    case Change::Kind::Inserted:
        what = m_app.translate(u"changeInserted") + QStringLiteral(": ") + quoted(change.laterExcerpt);
        break;
    case Change::Kind::Deleted:
        what = m_app.translate(u"changeDeleted") + QStringLiteral(": ") + quoted(change.earlierExcerpt);
        break;
    case Change::Kind::Replaced:
    case Change::Kind::CellChanged:
        what = quoted(change.earlierExcerpt) + QStringLiteral(" \u2192 ") + quoted(change.laterExcerpt);
        break;
    case Change::Kind::Moved: {
        Change from = change;
        from.number = change.movedFrom;
        what = filled(m_app.translate(u"movedFrom"), {placeText(from)}) + QStringLiteral(": ") + quoted(change.laterExcerpt);
        break;
    }
    case Change::Kind::RowsInserted:
        what = m_app.translate(u"rowsInserted") + QStringLiteral(": ") + quoted(change.laterExcerpt);
        break;
    case Change::Kind::RowsDeleted:
        what = m_app.translate(u"rowsDeleted") + QStringLiteral(": ") + quoted(change.earlierExcerpt);
        break;
    case Change::Kind::SheetAdded:
        what = m_app.translate(u"sheetAdded");
        break;
    case Change::Kind::SheetRemoved:
        what = m_app.translate(u"sheetRemoved");
        break;
    case Change::Kind::SheetRenamed:
        what = m_app.translate(u"sheetRenamed");
        break;
    }
    return place + QStringLiteral(" \u2013 ") + what;
}

QString CompareScreen::totalsText() const
{
    const ChangeTotals totals = ChangeTotals::of(m_review.changes);
    if (m_review.changes.isEmpty())
        return m_app.translate(u"noChanges");
    QStringList parts;
    const auto add = [&parts](int count, const QString& text) {
        if (count > 0)
            parts.append(filled(text, {QString::number(count)}));
    };
    add(int(m_review.changes.size()), m_app.translate(u"totalChanges"));
    add(totals.insertions, m_app.translate(u"totalInsertions"));
    add(totals.deletions, m_app.translate(u"totalDeletions"));
    add(totals.replacements, m_app.translate(u"totalReplacements"));
    add(totals.moves, m_app.translate(u"totalMoves"));
    add(totals.changedCells, m_app.translate(u"totalChangedCells"));
    add(totals.insertedRows, m_app.translate(u"totalInsertedRows"));
    add(totals.deletedRows, m_app.translate(u"totalDeletedRows"));
    add(totals.sheetChanges, m_app.translate(u"totalSheetChanges"));
    return parts.join(QStringLiteral(" \u00B7 "));
}

void CompareScreen::updateNavigation()
{
    const int count = int(m_review.changes.size());
    m_previous->setEnabled(m_current > 0);
    m_next->setEnabled(m_current + 1 < count);
    m_position->setText(count == 0 ? m_app.translate(u"noChanges")
                                   : filled(m_app.translate(u"changePosition"),
                                            {QString::number(m_current + 1), QString::number(count)}));
}

void CompareScreen::goToChange(int index)
{
    const int count = int(m_review.changes.size());
    if (count == 0 || m_state != State::Shown)
        return;
    index = std::clamp(index, 0, count - 1);
    m_current = index;
    {
        const QSignalBlocker blocker(m_changeList);
        m_changeList->setCurrentRow(index);
    }
    m_changeList->scrollToItem(m_changeList->item(index));
    const Change& change = m_review.changes[index];
    if (m_views->currentWidget() == m_side && m_side->isBuilt()) {
        if (m_review.spreadsheet)
            m_side->goToCell(change.sheet, change.row, change.column);
        else
            m_side->goToSpan(change.firstSpan);
    } else if (change.firstSpan < 0 && m_review.spreadsheet) {
        // A change the inline body has no place for (a renamed or added sheet): the grid has.
        setSideBySide(true);
    } else {
        markInBody(change);
    }
    updateNavigation();
}

void CompareScreen::markInBody(const Change& change)
{
    if (change.firstSpan < 0 || std::size_t(change.firstSpan + change.spanCount) >= m_spanStarts.size() + 1)
        return;
    const auto mark = [this](qsizetype first, qsizetype count) {
        QTextEdit::ExtraSelection selection;
        selection.cursor = QTextCursor(m_body->document());
        selection.cursor.setPosition(m_spanStarts[std::size_t(first)]);
        selection.cursor.setPosition(m_spanStarts[std::size_t(first + count)], QTextCursor::KeepAnchor);
        selection.format.setBackground(MarkedChange);
        return selection;
    };
    QList<QTextEdit::ExtraSelection> selections{mark(change.firstSpan, change.spanCount)};
    if (change.movedFromSpan >= 0)
        selections.append(mark(change.movedFromSpan, 1));
    m_body->setExtraSelections(selections);
    QTextCursor cursor(m_body->document());
    cursor.setPosition(m_spanStarts[std::size_t(change.firstSpan)]);
    m_body->setTextCursor(cursor);
    m_body->centerCursor();
}

int CompareScreen::changeAt(int position) const
{
    if (m_spanStarts.size() < 2)
        return -1;
    const auto it = std::upper_bound(m_spanStarts.begin(), m_spanStarts.end() - 1, position);
    const auto span = qsizetype(it - m_spanStarts.begin()) - 1;
    return span < 0 || std::size_t(span) >= m_spanChange.size() ? -1 : m_spanChange[std::size_t(span)];
}

bool CompareScreen::eventFilter(QObject* watched, QEvent* event)
{
    // A click on moved text goes to its other place.
    if (watched == m_body->viewport() && event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const QTextCursor at = m_body->cursorForPosition(mouse->position().toPoint());
        const int index = changeAt(at.position());
        if (index >= 0 && m_review.changes[index].kind == Change::Kind::Moved) {
            const Change& change = m_review.changes[index];
            const int position = at.position();
            const bool atDestination = position >= m_spanStarts[std::size_t(change.firstSpan)]
                && position < m_spanStarts[std::size_t(change.firstSpan + change.spanCount)];
            goToChange(index);
            if (atDestination) {
                QTextCursor cursor(m_body->document());
                cursor.setPosition(m_spanStarts[std::size_t(change.movedFromSpan)]);
                m_body->setTextCursor(cursor);
                m_body->centerCursor();
            }
        }
    }
    return ScreenPage::eventFilter(watched, event);
}

void CompareScreen::setSideBySide(bool on)
{
    if (on != m_sideBySideChosen) {
        m_sideBySideChosen = on;
        m_app.platform().preferences().writeText(compare::SideBySidePreference, on ? QStringLiteral("true") : QStringLiteral("false"));
    }
    if (m_sideToggle->isChecked() != on) {
        const QSignalBlocker blocker(m_sideToggle);
        m_sideToggle->setChecked(on);
    }
    if (m_state != State::Shown)
        return;
    if (!on) {
        m_views->setCurrentWidget(m_body);
        if (m_current >= 0)
            markInBody(m_review.changes[m_current]);
        return;
    }
    if (m_side->isBuilt()) {
        m_views->setCurrentWidget(m_side);
        if (m_current >= 0)
            goToChange(m_current);
        emit sideBySideShown();
        return;
    }
    startDetached(buildSideBySide(), objectName() + QStringLiteral("::sideBySide"));
}

QCoro::Task<> CompareScreen::buildSideBySide()
{
    if (m_buildingSide || m_side->isBuilt())
        co_return;
    m_buildingSide = true;
    QPointer<CompareScreen> self(this);
    if (m_review.spreadsheet) {
        m_side->showSheets(m_review);
    } else {
        const QList<StyledSpan> spans = m_review.spans;
        const QFont font = Theme::font(compare::BodyFontSize);
        QThread* owner = thread();
        using Documents = std::pair<std::pair<std::shared_ptr<QTextDocument>, std::shared_ptr<QTextDocument>>, std::vector<int>>;
        QFuture<Documents> building = QtConcurrent::run([spans, font, owner]() {
            std::vector<int> rows;
            auto documents = SideBySideView::buildSideDocuments(spans, font, owner, rows);
            return Documents{std::move(documents), std::move(rows)};
        });
        Documents documents = co_await building;
        if (!self)
            co_return;
        m_side->showText(std::move(documents.first.first), std::move(documents.first.second), std::move(documents.second));
    }
    m_buildingSide = false;
    if (m_sideBySideChosen) {
        m_views->setCurrentWidget(m_side);
        if (m_current >= 0)
            goToChange(m_current);
    }
    emit sideBySideShown();
}

QCoro::Task<> CompareScreen::exportRedline()
{
    QPointer<CompareScreen> self(this);
    MyApp& app = m_app;
    const auto done = [self] {
        if (self)
            emit self->redlineFinished();
    };
    if (m_state != State::Shown) {
        done();
        co_return;
    }
    const BXVersionDocument& document = m_info.newVersionDocument;
    QCoro::Task<std::optional<QString>> asking = app.platform().saveDialog().saveFile(
        app.translate(u"exportRedline"), document.name + QStringLiteral(".pdf"), QStringLiteral("pdf"));
    const std::optional<QString> target = co_await asking;
    if (!self)
        co_return;
    if (!target) {
        app.showMessage(app.translate(u"exportCanceled"));
        done();
        co_return;
    }
    Redline redline;
    redline.heading = m_heading->text();
    redline.listTitle = app.translate(u"changes");
    redline.totals = totalsText();
    for (const Change& change : std::as_const(m_review.changes))
        redline.entries.append(entryText(change));
    redline.spans = m_review.spans;
    redline.moves = compare::moveMarks(m_review);
    // Fonts are registered here, on the interface thread; the worker only draws.
    const SummaryPdfFonts fonts = SummaryPdfFonts::load(app.platform().assets(), app.language());
    const QString path = *target;
    QFuture<Status> writing = QtConcurrent::run([redline = std::move(redline), fonts, path]() -> Status {
        const QByteArray pdf = layoutRedlinePdf(redline, fonts);
        if (pdf.isEmpty())
            return Error(QStringLiteral("the PDF could not be drawn"), QStringLiteral("pdf-failed"));
        return files::writeFileAtomically(path, pdf, files::Sharing{});
    });
    const Status written = co_await writing;
    if (!self)
        co_return;
    if (written)
        app.showMessage(app.translate(u"redlineSaved"));
    else
        app.showMessage(app.translate(u"redlineFailed") + QLatin1Char(' ') + written.error().message);
    done();
}

void CompareScreen::showError(const Error& error)
{
    m_error->setText(QStringLiteral("Error: ") + error.message);
    m_state = State::Failed;
    m_pages->setCurrentIndex(1);
    emit finished();
}

} // namespace bx
