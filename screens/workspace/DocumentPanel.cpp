/*
 * Shows the documents of the selected version as rows and turns clicks on them into actions. A
 * live query answer is read into a list of records, and each row carries its index in that list,
 * which the click handlers use to find the record again. Opening, exporting and changing are
 * passed to DocumentMenuActions as detached coroutines. Comparisons start in this class: a member
 * coroutine awaits the preparation, checks that the panel still exists and then opens the screen.
 * Which menu items are enabled depends on the shared workspace state at the moment the menu is
 * opened.
 */
#include "DocumentPanel.h"

#include "app/CrashHooks.h"
#include "app/MyApp.h"
#include "screens/workspace/ActionContext.h"
#include "screens/workspace/DocumentMenuActions.h"
#include "screens/workspace/VersionPanel.h"
#include "screens/workspace/WorkScreen.h"
#include "screens/workspace/WorkspaceState.h"
#include "store/DBServices.h"
#include "store/Rounds.h"

#include <QMenu>
#include <QPointer>

namespace bx {

namespace {

// These code points lie in Unicode's private use area, so they give a picture only in the icon
// font and have to go through the icon helpers, not into ordinary text.
constexpr char32_t Edit = 0xF044;
constexpr char32_t CompareArrows = 0xE13A;
constexpr char32_t ArchiveFile = 0xF1C6;
constexpr char32_t Bin = 0xF2ED;

} // namespace

// Any other status, including one a peer's record should not hold, gets the brand colour, so a row
// always has a valid colour.
QColor DocumentPanel::statusColour(qint64 status)
{
    switch (status) {
    case 1:
        return Theme::AddedTeal;
    case 2:
        return Theme::UpdatedBlue;
    case 3:
        return Theme::AlertRed;
    default:
        return Theme::BrandPurple;
    }
}

DocumentPanel::DocumentPanel(PanelContext context, QWidget* parent) : LivePanel(context, parent)
{
    setObjectName(QStringLiteral("documentPanel"));
}

// The query is tied to the version selected when it is formed, so another selection needs a newly
// formed query. Until its answer arrives, the rows of the earlier version stay.
Query DocumentPanel::formQuery() const
{
    return Query{DBServices::VersionDocuments, {}, std::nullopt}.where(
        Condition::equals(QStringLiteral("versionId"), m_context.state.selectedVersionId));
}

// Builds the list and its rows together from a full answer. Row i must stand for m_documents[i],
// because openDocument() and openMenu() receive nothing but that index.
void DocumentPanel::rebuild(const QueryResult& result)
{
    m_documents.clear();
    // A snapshot without data is read as an empty document, so it takes the same path as an
    // unreadable record.
    for (const DocumentSnapshot& snapshot : result) {
        // A record a peer wrote wrongly is left out rather than failing the list.
        auto record = BXVersionDocument::fromJson(snapshot.data.value_or(Document{}));
        if (record)
            m_documents.push_back(std::move(*record));
    }
    const WorkspaceState& state = m_context.state;
    const MyApp& app = m_context.app;
    std::vector<PanelRow*> rows;
    rows.reserve(m_documents.size());
    // The index counts the records kept, not the snapshots: if the second of three snapshots is
    // unreadable, the rows are 0 and 1 and the third snapshot has row 1.
    for (int i = 0; i < int(m_documents.size()); ++i) {
        const BXVersionDocument& d = m_documents[size_t(i)];
        auto* row = new PanelRow(i, rowParent());
        row->setObjectName(QStringLiteral("documentRow"));
        row->setProperty("versionDocumentId", d.versionDocumentId);
        const QString toolTip = app.translate(VersionPanel::statusKey(d.status)) + QLatin1Char('\n') +
                                app.translate(u"labelSize") + QStringLiteral(": ") +
                                DBServices::formatSize(DBServices::convertSize(d.size));
        // The download state is read once, while the row is built, so the spinner comes or goes
        // with a rebuild. It stands in the place of the type icon and carries the same tooltip.
        if (state.isDownLoading(d.versionDocumentId)) {
            auto* spinner = new BusySpinner(9, row);
            spinner->setObjectName(QStringLiteral("busy"));
            spinner->setFixedSize(20, 20);
            spinner->setToolTip(plainToolTip(toolTip));
            row->addWidget(spinner);
        } else {
            const FileIcon icon = WorkScreen::getFileIcon(d.extension);
            IconLabel* type = row->addIcon(icon.codePoint, icon.style, statusColour(d.status), 20);
            type->setObjectName(QStringLiteral("type"));
            type->setPlainToolTip(toolTip);
        }
        row->addText(DocumentMenuActions::displayName(d), 5, false)->setObjectName(QStringLiteral("name"));
        // Both times are converted to the local zone before formatting, so the day shown can
        // differ from the stored one near midnight.
        row->addText(d.created.toLocal().toString(QStringLiteral("dd/MM/yyyy")), 5, false)
            ->setObjectName(QStringLiteral("created"));
        row->addText(d.lastUpdated.toLocal().toString(QStringLiteral("dd/MM/yyyy, HH:mm")), 5, false)
            ->setObjectName(QStringLiteral("lastUpdated"));
        connect(row, &PanelRow::clicked, this, &DocumentPanel::openDocument);
        connect(row, &PanelRow::rightClicked, this, &DocumentPanel::openMenu);
        rows.push_back(row);
    }
    showRows(std::move(rows));
}

void DocumentPanel::openDocument(int index)
{
    // The index comes from a row widget, and the list may have become shorter since that row was
    // made.
    if (index < 0 || index >= int(m_documents.size()))
        return;
    const WorkspaceState& state = m_context.state;
    // Taken by value, since a rebuild clears m_documents while the opening may still be running.
    const BXVersionDocument d = m_documents[size_t(index)];
    // A second click during a download is ignored, so the same copy is not fetched twice at once
    // from here.
    if (state.isDownLoading(d.versionDocumentId))
        return;
    startDetached(DocumentMenuActions::open(VersionPanel::actionContext(m_context, this), d, caseOf(d), versionOf(d),
                                            state.appDirectory),
                  QStringLiteral("DocumentMenuActions::open"));
}

void DocumentPanel::openMenu(int index, QPoint globalPos)
{
    if (index < 0 || index >= int(m_documents.size()))
        return;
    const WorkspaceState& state = m_context.state;
    const BXVersionDocument d = m_documents[size_t(index)];
    // The document's own version decides, and only while it is the selected one: the list can
    // still show another version's documents until the redraw after a selection has come.
    const bool ofSelected = state.currentVersion.versionId == versionOf(d);
    const bool draft = ofSelected && state.currentVersion.draft;

    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("documentMenu"));
    // Each right click makes a new menu, which goes when it hides. The deletion is deferred
    // because the menu is still in use while it sends this signal.
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    // Adds one item: `value` becomes the object name, which stays the same in every language, and
    // `key` is translated into the visible text.
    auto item = [&](const char* value, QStringView key, char32_t icon, IconStyle style, bool enabled) {
        QAction* action = menu->addAction(cachedIcon(icon, style, Theme::BrandPurple, 16), m_context.app.translate(key));
        action->setObjectName(QLatin1String(value));
        action->setEnabled(enabled);
        return action;
    };
    // Updating, like removing and restoring below, is offered only in a draft, so the documents of
    // a sent version cannot be changed from this menu.
    QAction* update = item("update", u"update", Edit, IconStyle::Regular, draft);
    QAction* compare = item("compare", u"compareWithPreviousVersion", CompareArrows, IconStyle::Solid,
                            ofSelected && DocumentMenuActions::isComparable(d));
    // Any copy that is not removed can be compared with an earlier one, changed here or not.
    BXVersionDocument asChanged = d;
    // Setting the status on a copy leaves isComparable() to judge the extension alone. An added
    // "txt" document thus has "compare" disabled but "compareWith" enabled; a removed one has both
    // disabled.
    asChanged.status = DocumentStatus::Updated;
    QAction* compareWith = item("compareWith", u"compareWith", CompareArrows, IconStyle::Solid,
                                ofSelected && d.status != DocumentStatus::Removed
                                    && DocumentMenuActions::isComparable(asChanged));
    // lastReadCopy() measures from the state's current version, so it is asked only when the
    // document belongs to that version.
    const std::optional<LastReadCopy> lastRead = ofSelected ? lastReadCopy(state, d) : std::nullopt;
    QAction* compareLastRead =
        item("compareLastRead", u"compareWithLastRead", CompareArrows, IconStyle::Solid, lastRead.has_value());
    menu->addSeparator();
    QAction* exporting = item("export", u"export", ArchiveFile, IconStyle::Regular, true);
    QAction* toggle = item("delete", d.status == DocumentStatus::Removed ? u"undelete" : u"delete", Bin,
                           IconStyle::Regular, draft);

    // The handlers below run after this function has returned, so they capture these values by
    // copy. Case and version ids are fixed here and still fit the clicked document if the
    // selection changes while the menu is open.
    const ActionContext actions = VersionPanel::actionContext(m_context, this);
    const QString caseId = caseOf(d);
    const QString versionId = versionOf(d);
    const QString appDirectory = state.appDirectory;
    connect(update, &QAction::triggered, this, [actions, d, caseId, versionId, appDirectory] {
        startDetached(DocumentMenuActions::update(actions, d, caseId, versionId, appDirectory),
                      QStringLiteral("DocumentMenuActions::update"));
    });
    connect(exporting, &QAction::triggered, this, [actions, d, caseId, versionId, appDirectory] {
        startDetached(DocumentMenuActions::exportCopy(actions, d, caseId, versionId, appDirectory),
                      QStringLiteral("DocumentMenuActions::exportCopy"));
    });
    connect(toggle, &QAction::triggered, this, [actions, d] {
        startDetached(DocumentMenuActions::toggleRemoved(actions, d), QStringLiteral("DocumentMenuActions::toggleRemoved"));
    });
    connect(compare, &QAction::triggered, this, [this, actions, d, caseId, appDirectory] {
        startDetached(compareWithPrevious(actions, d, m_context.state.currentVersion, caseId, appDirectory),
                      QStringLiteral("DocumentPanel::compareWithPrevious"));
    });
    connect(compareWith, &QAction::triggered, this, [this, actions, d, caseId, appDirectory, globalPos] {
        startDetached(compareWithChosen(actions, d, m_context.state.currentVersion, caseId, appDirectory, globalPos),
                      QStringLiteral("DocumentPanel::compareWithChosen"));
    });
    connect(compareLastRead, &QAction::triggered, this, [this, actions, d, lastRead, caseId, appDirectory] {
        if (lastRead)
            startDetached(compareWithLastRead(actions, d, m_context.state.currentVersion, lastRead->document,
                                              lastRead->version, caseId, appDirectory),
                          QStringLiteral("DocumentPanel::compareWithLastRead"));
    });
    menu->popup(globalPos);
}

// A record without its own case id is taken to belong to the selected case. The id is part of the
// local copy's path, so an empty one must not be passed on.
QString DocumentPanel::caseOf(const BXVersionDocument& document) const
{
    return document.caseId.isEmpty() ? m_context.state.selectedCaseId : document.caseId;
}

// With the same fallback, a record without a version id counts as one of the selected version in
// openMenu().
QString DocumentPanel::versionOf(const BXVersionDocument& document) const
{
    return document.versionId.isEmpty() ? m_context.state.selectedVersionId : document.versionId;
}

QCoro::Task<> DocumentPanel::compareWithPrevious(ActionContext actions, BXVersionDocument document, BXVersion version,
                                                 QString caseId, QString appDirectory)
{
    // The coroutine does not keep the panel alive. The guarded pointer is made before the first
    // suspension and tested after it, before any member is touched; `this` alone could point to a
    // deleted panel by then.
    QPointer<DocumentPanel> self(this);
    QCoro::Task<std::optional<DocumentMenuActions::Comparison>> preparing =
        DocumentMenuActions::prepareComparison(actions, document, version, caseId, appDirectory);
    const std::optional<DocumentMenuActions::Comparison> comparison = co_await preparing;
    // An absent comparison needs no message here: a failed conversion has already been reported,
    // and a missing earlier copy is passed over silently.
    if (!self || !comparison)
        co_return;
    openComparison(*comparison);
}

// Works in two steps: this coroutine lists the copies and ends once the menu is up, and the chosen
// item starts compareWithCopy() as a new one. No coroutine waits for the user's choice.
QCoro::Task<> DocumentPanel::compareWithChosen(ActionContext actions, BXVersionDocument document, BXVersion version,
                                               QString caseId, QString appDirectory, QPoint globalPos)
{
    QPointer<DocumentPanel> self(this);
    QCoro::Task<std::vector<DocumentMenuActions::EarlierCopy>> listing =
        DocumentMenuActions::earlierCopies(actions, document, version, caseId);
    const std::vector<DocumentMenuActions::EarlierCopy> copies = co_await listing;
    if (!self)
        co_return;
    MyApp& app = m_context.app;
    // The user asked to choose from a list, so an empty one is answered with a message instead of
    // an empty menu.
    if (copies.empty()) {
        app.showMessage(app.translate(u"noEarlierCopy"));
        co_return;
    }
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("compareWithMenu"));
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    for (const DocumentMenuActions::EarlierCopy& copy : copies) {
        // The time comes first because versions may share a name; an item reads like "05/03/2024,
        // 14:30 – Second draft". The order is that of earlierCopies(), newest first.
        const QString text = copy.version.published.toLocal().toString(QStringLiteral("dd/MM/yyyy, HH:mm"))
            + QStringLiteral(" \u2013 ") + copy.version.name;
        QAction* action = menu->addAction(text);
        action->setObjectName(QStringLiteral("copy:") + copy.document.versionDocumentId);
        // `copy` is captured by value: the list it refers to belongs to this coroutine and is gone
        // before an item can be clicked.
        connect(action, &QAction::triggered, this, [this, actions, document, version, copy, caseId, appDirectory] {
            startDetached(compareWithCopy(actions, document, version, copy, caseId, appDirectory),
                          QStringLiteral("DocumentPanel::compareWithCopy"));
        });
    }
    // popup() returns at once, unlike exec(), so the event loop is not nested inside the
    // coroutine. The position is that of the first right click, so the second menu opens where the
    // first one did.
    menu->popup(globalPos);
}

QCoro::Task<> DocumentPanel::compareWithCopy(ActionContext actions, BXVersionDocument document, BXVersion version,
                                             DocumentMenuActions::EarlierCopy copy, QString caseId, QString appDirectory)
{
    // The same guard as in compareWithPrevious(): fetching and converting can outlast the panel.
    QPointer<DocumentPanel> self(this);
    QCoro::Task<std::optional<DocumentMenuActions::Comparison>> preparing =
        DocumentMenuActions::prepareComparisonWith(actions, document, version, copy, caseId, appDirectory);
    const std::optional<DocumentMenuActions::Comparison> comparison = co_await preparing;
    if (!self || !comparison)
        co_return;
    openComparison(*comparison);
}

void DocumentPanel::openComparison(const DocumentMenuActions::Comparison& comparison)
{
    DocumentMenuActions::showComparison(m_context.app, comparison);
}

QCoro::Task<> DocumentPanel::compareWithLastRead(ActionContext actions, BXVersionDocument document, BXVersion version,
                                                 BXVersionDocument earlier, BXVersion earlierVersion, QString caseId,
                                                 QString appDirectory)
{
    QPointer<DocumentPanel> self(this);
    // The earlier copy was already found when the menu was built, so no version is searched here
    // and the comparison uses exactly the copy that enabled the item.
    QCoro::Task<std::optional<DocumentMenuActions::Comparison>> preparing = DocumentMenuActions::prepareComparisonWith(
        actions, document, version, DocumentMenuActions::EarlierCopy{earlierVersion, earlier}, caseId, appDirectory);
    const std::optional<DocumentMenuActions::Comparison> comparison = co_await preparing;
    if (!self || !comparison)
        co_return;
    DocumentMenuActions::showComparison(m_context.app, *comparison);
}

// Works only on the state already in memory, so the menu can ask it without waiting. Any step that
// finds nothing ends the search, and the item is then disabled.
std::optional<DocumentPanel::LastReadCopy> DocumentPanel::lastReadCopy(const WorkspaceState& state,
                                                                       const BXVersionDocument& document)
{
    // The cheapest test comes first: for a type the comparison screens cannot read, the versions
    // need not be looked through.
    if (!DocumentMenuActions::isReadableType(document.extension))
        return std::nullopt;
    const auto lastRead =
        rounds::lastReadBefore(state.currentVersion, state.versions, state.versionUsers, state.currentUser.userId);
    if (!lastRead)
        return std::nullopt;
    const auto copy = rounds::copyOf(document, rounds::documentsOf(lastRead->versionId, state.versionDocuments));
    // A copy that does not differ from the document is treated like a missing one, so the item is
    // not offered when the comparison would have nothing to show.
    if (!copy || !rounds::differ(*copy, document))
        return std::nullopt;
    return LastReadCopy{*copy, *lastRead};
}

} // namespace bx
