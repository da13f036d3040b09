/*
 * Turns the versions of the selected case into rows, newest first. rebuild parses a query result
 * and starts loadDetails, which reads users, recipients and documents, has arrange drop hidden
 * versions, and writes the outcome to m_versions and to the shared WorkspaceState before
 * showVersions builds the rows from both. A second live query on the case's recipient records
 * reruns rebuild, so read marks follow even when no version record changed. Rows report an index
 * into m_versions; openVersion, openMenu and startSend check it and copy the version out before
 * starting work that may outlast the row.
 */
#include "VersionPanel.h"

#include "app/CrashHooks.h"
#include "app/MyApp.h"
#include "screens/accounts/CreateGuestScreen.h"
#include "screens/workspace/ActionContext.h"
#include "screens/workspace/VersionMenuActions.h"
#include "screens/workspace/VersionSending.h"
#include "screens/workspace/WorkspaceState.h"
#include "store/cloud/LiveQuery.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QPointer>
#include <QSet>
#include <QToolButton>

#include <algorithm>
#include <utility>

namespace bx {

namespace {

// Code points that are drawn together with an IconStyle: SpeechBubble is used as Regular in both
// the note column and the menu, CheckMark and Dash as Solid.
constexpr char32_t OpenFolder = 0xF07C;
constexpr char32_t ClosedFolder = 0xE185;
constexpr char32_t CheckMark = 0xF00C;
constexpr char32_t Dash = 0xF068;
constexpr char32_t SpeechBubble = 0xF075;
constexpr char32_t SendArrow = 0xF064;
constexpr char32_t PaperClip = 0xF0C6;
constexpr char32_t Person = 0xF007;
constexpr char32_t Bin = 0xF2ED;
constexpr char32_t Bell = 0xF0F3;
constexpr char32_t Table = 0xF0CE;

// In Qt's notation MM is the month, mm the minutes and HH the 24-hour clock: 5 March 2024, 14:07
// becomes "05/03/2024, 14:07".
const QString TimePattern = QStringLiteral("dd/MM/yyyy, HH:mm");

/// A column of the given relative width holding one icon at its start.
QWidget* iconCell(QWidget* icon, QWidget* parent)
{
    auto* cell = new QWidget(parent);
    auto* layout = new QHBoxLayout(cell);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(icon);
    layout->addStretch(1);
    icon->setParent(cell);
    return cell;
}

} // namespace

VersionPanel::VersionPanel(PanelContext context, QWidget* parent) : LivePanel(context, parent)
{
    setObjectName(QStringLiteral("versionPanel"));
}

VersionPanel::~VersionPanel() = default;

// The comparison is reversed to put the latest time first. The sort is stable, so versions with
// equal times keep the order in which they came in.
std::vector<BXVersion> VersionPanel::sortNewestFirst(std::vector<BXVersion> versions)
{
    std::stable_sort(versions.begin(), versions.end(),
                     [](const BXVersion& a, const BXVersion& b) { return b.published < a.published; });
    return versions;
}

VersionPanel::Listing VersionPanel::arrange(std::vector<BXVersion> sorted, VersionDetails details,
                                            const BXUser& currentUser)
{
    Listing listing;
    listing.knownUsers = std::move(details.users);
    // Without a known user the current one stands in, so the list that replaces state.knownUsers
    // holds at least one entry.
    if (listing.knownUsers.empty())
        listing.knownUsers.push_back(currentUser);
    // A version from which the user was removed is hidden from him, with his removed record.
    QSet<QString> hidden;
    // This pass must finish before the next one, which moves records out of details.recipients.
    // Only the current user's own removal hides a version; the removed record of somebody else
    // stays in the list, and facts leaves it out of the unread count.
    for (const BXVersionUser& r : details.recipients)
        if (r.userId == currentUser.userId && r.status == RecipientStatus::Removed)
            hidden.insert(r.versionId);
    listing.versionUsers.reserve(details.recipients.size());
    for (BXVersionUser& r : details.recipients)
        if (!(r.userId == currentUser.userId && r.status == RecipientStatus::Removed))
            listing.versionUsers.push_back(std::move(r));
    listing.versionDocuments = std::move(details.documents);
    listing.versions.reserve(sorted.size());
    for (BXVersion& v : sorted)
        if (!hidden.contains(v.versionId))
            listing.versions.push_back(std::move(v));
    return listing;
}

// Derives what a row and the menu need to know about one version from the flat lists of the whole
// case, skipping entries of other versions. Nothing is cached, so the answer is as current as the
// lists passed in.
VersionPanel::Facts VersionPanel::facts(const BXVersion& version, const QString& userId,
                                        const std::vector<BXVersionUser>& versionUsers,
                                        const std::vector<BXVersionDocument>& versionDocuments)
{
    Facts f;
    f.sent = !version.draft;
    // The first participant is the author. The emptiness test must come first, as front() on an
    // empty list is undefined.
    f.author = !version.participants.isEmpty() && version.participants.front() == userId;
    int records = 0;
    for (const BXVersionUser& r : versionUsers) {
        if (r.versionId != version.versionId)
            continue;
        ++records;
        // Two different questions: unread is about this user's own record and makes his row stand
        // out, while unreadCount covers the recipients still to read, without the sender and
        // without removed ones.
        if (r.userId == userId && !r.read)
            f.unread = true;
        if (!r.sender && r.status != RecipientStatus::Removed && !r.read)
            ++f.unreadCount;
    }
    // Counts the version's records less one, whatever their status or read flag: four records give
    // 3.
    f.recipients = records - 1;
    f.readBy = rounds::readBy(version.versionId, versionUsers);
    for (const BXVersionDocument& d : versionDocuments) {
        if (d.versionId != version.versionId)
            continue;
        ++f.documents;
        // The size covers only documents that this version brings along. With Added 300, Updated
        // 200 and a further document of 500 in another status, documents is 3 but size is 500.
        if (d.status == DocumentStatus::Added || d.status == DocumentStatus::Updated)
            f.size += d.size;
    }
    return f;
}

// Compares the version's documents with those of the version the user last read before it, not
// with the direct predecessor, so changes from rounds he skipped are included. Empty when there is
// no such earlier version, and then the row gets no sub line.
std::optional<VersionPanel::SinceLastRead> VersionPanel::sinceLastRead(const BXVersion& version,
                                                                     const std::vector<BXVersion>& versions,
                                                                     const QString& userId,
                                                                     const std::vector<BXVersionUser>& versionUsers,
                                                                     const std::vector<BXVersionDocument>& versionDocuments)
{
    const std::optional<BXVersion> last = rounds::lastReadBefore(version, versions, versionUsers, userId);
    if (!last)
        return std::nullopt;
    const auto rows = rounds::compareRounds(rounds::documentsOf(last->versionId, versionDocuments),
                                            rounds::documentsOf(version.versionId, versionDocuments));
    return SinceLastRead{rounds::changedCount(rows), *last};
}

QString VersionPanel::sinceLastReadText(const MyApp& app, const SinceLastRead& since)
{
    const QString date = since.lastRead.published.toLocal().toString(QStringLiteral("dd/MM/yyyy"));
    // The two texts number their placeholders differently: the singular has the date as {0}, the
    // other has the count as {0} and the date as {1}. A count of 0 takes the second form.
    if (since.changed == 1)
        return app.translate(u"oneDocumentChangedSinceLastRead").replace(QStringLiteral("{0}"), date);
    return app.translate(u"documentsChangedSinceLastRead")
        .replace(QStringLiteral("{0}"), QString::number(since.changed))
        .replace(QStringLiteral("{1}"), date);
}

QString VersionPanel::readByText(const MyApp& app, const rounds::ReadBy& readBy)
{
    return app.translate(u"readByCount")
        .replace(QStringLiteral("{0}"), QString::number(readBy.read))
        .replace(QStringLiteral("{1}"), QString::number(readBy.recipients));
}

// Values outside 1 to 3, 0 included, fall back to "statusUnchanged", so an unexpected stored
// number still yields a usable key.
QString VersionPanel::statusKey(qint64 status)
{
    switch (status) {
    case 1:
        return QStringLiteral("statusAdded");
    case 2:
        return QStringLiteral("statusUpdated");
    case 3:
        return QStringLiteral("statusDeleted");
    default:
        return QStringLiteral("statusUnchanged");
    }
}

// Bundles the services with callbacks, so that the menu actions and the sending can report back
// without knowing WorkspaceState. The callbacks hold plain pointers to the state and the frame,
// which therefore must outlive every action started with this context.
ActionContext VersionPanel::actionContext(const PanelContext& context, QWidget* owner)
{
    ActionContext actions(context.app, context.db, context.documents, owner);
    WorkspaceState* state = &context.state;
    actions.setUpLoadingState = [state](const QString& id, bool busy) { state->setUpLoadingState(id, busy); };
    actions.setDownLoadingState = [state](const QString& id, bool busy) { state->setDownLoadingState(id, busy); };
    actions.rememberUser = [state](const BXUser& user) { state->knownUsers.push_back(user); };
    MyApp* frame = &context.app;
    actions.createGuest = [frame](QString email) { return CreateGuestScreen::run(*frame, std::move(email)); };
    return actions;
}

// The version's own case wins, since the selection can already be on another case; the selected
// case serves only records that carry no caseId.
QString VersionPanel::caseOf(const BXVersion& version) const
{
    return version.caseId.isEmpty() ? m_context.state.selectedCaseId : version.caseId;
}

// Both conditions must hold: the version belongs to the selected case and the user is among its
// participants. A version of the case that does not list him is not returned.
Query VersionPanel::formQuery() const
{
    const WorkspaceState& state = m_context.state;
    return Query{DBServices::Versions, {}, std::nullopt}
        .where(Condition::equals(QStringLiteral("caseId"), state.selectedCaseId))
        .where(Condition::contains(QStringLiteral("participants"), state.currentUser.userId));
}

// Keeps the receipts query on the selected case. It is called at every rebuild, so an unchanged
// case must return early: otherwise each rebuild would restart the query. With no case selected
// the old query is dropped and no new one begins.
void VersionPanel::followReceipts()
{
    const WorkspaceState& state = m_context.state;
    const QString caseId = state.hasSelectedCase() ? state.selectedCaseId : QString();
    if (caseId == m_receiptsCaseId)
        return;
    m_receipts.reset();
    m_receiptsCaseId = caseId;
    if (caseId.isEmpty())
        return;
    // Cleared before listening, so that the first answer of the new query is recognised as such
    // even if the previous query had already answered.
    m_receiptsAnswered = false;
    m_receipts = m_context.db.store().listen(Query{DBServices::VersionUsers, {}, std::nullopt}.where(
        Condition::equals(QStringLiteral("caseId"), caseId)));
    connect(m_receipts.get(), &LiveQuery::changed, this, [this] {
        // The first answer holds what the rebuild that started the listening reads anyway.
        if (!std::exchange(m_receiptsAnswered, true))
            return;
        // Reuses the latest versions answer, as only the receipts have changed; before the first
        // such answer there is nothing to rebuild.
        if (lastResult())
            rebuild(*lastResult());
    });
}

void VersionPanel::rebuild(const QueryResult& result)
{
    followReceipts();
    std::vector<BXVersion> versions;
    versions.reserve(result.size());
    for (const DocumentSnapshot& snapshot : result) {
        // A version record a peer wrote wrongly is left out rather than failing the list.
        auto version = BXVersion::fromJson(snapshot.data.value_or(Document{}));
        if (version)
            versions.push_back(std::move(*version));
    }
    showWaiting();
    // Raising m_generation here makes readings still under way stale. If rebuild 4 starts while
    // reading 3 is pending, reading 3 finds 4 in m_generation and ends without touching the list,
    // whichever of the two finishes first.
    startDetached(loadDetails(sortNewestFirst(std::move(versions)), ++m_generation),
                  QStringLiteral("VersionPanel::loadDetails"));
}

// Reads the details and publishes them in one go after the wait: there is no further co_await
// between the checks and the end, so the state lists, m_versions and the rows change together on
// the event loop.
QCoro::Task<> VersionPanel::loadDetails(std::vector<BXVersion> versions, quint64 generation)
{
    QPointer<VersionPanel> self(this);
    DBServices& db = m_context.db;
    ++m_readings;
    QCoro::Task<Result<VersionDetails>> reading = db.getVersionDetails(versions);
    Result<VersionDetails> details = co_await reading;
    // Counted down before the stale check, so that superseded readings leave the counter too;
    // otherwise it would never return to zero.
    if (self)
        --m_readings;
    // A later rebuild has started its own reading: this answer is stale.
    if (!self || generation != m_generation)
        co_return;
    if (!details) {
        // With the list empty, an index from a row built earlier fails the range checks in
        // openVersion, openMenu and startSend.
        m_versions.clear();
        showFailed();
        co_return;
    }
    WorkspaceState& state = m_context.state;
    Listing listing = arrange(std::move(versions), std::move(*details), state.currentUser);
    state.knownUsers = std::move(listing.knownUsers);
    state.versionUsers = std::move(listing.versionUsers);
    state.versionDocuments = std::move(listing.versionDocuments);
    m_versions = std::move(listing.versions);
    state.versions = m_versions;
    // The selected version keeps its selection where its row moved to (a version that arrived
    // is listed above it), and its stored record becomes the current one.
    state.selectedVersionIndex = -1;
    // If the selected version is no longer listed, the index stays -1 and currentVersion keeps its
    // last value.
    for (int i = 0; i < int(m_versions.size()); ++i) {
        if (m_versions[size_t(i)].versionId != state.selectedVersionId)
            continue;
        state.selectedVersionIndex = i;
        state.currentVersion = m_versions[size_t(i)];
        break;
    }
    // Must follow the assignments above, because the rows are built from m_versions and the state.
    // The signal comes last, so its receivers find the new rows and the new selection in place.
    showVersions();
    emit versionsShown();
}

// Builds every row anew from m_versions and the state. The column widths 7, 5, 3 and 1 are
// relative, and a column without content still gets a space, so the columns line up between drafts
// and sent versions.
void VersionPanel::showVersions()
{
    const WorkspaceState& state = m_context.state;
    const MyApp& app = m_context.app;
    const QString userId = state.currentUser.userId;
    std::vector<PanelRow*> rows;
    rows.reserve(m_versions.size());
    for (int i = 0; i < int(m_versions.size()); ++i) {
        const BXVersion& v = m_versions[size_t(i)];
        const Facts f = facts(v, userId, state.versionUsers, state.versionDocuments);
        // The row carries its position in m_versions, which comes back as the argument of clicked
        // and rightClicked.
        auto* row = new PanelRow(i, rowParent());
        row->setObjectName(QStringLiteral("versionRow"));
        row->setProperty("versionId", v.versionId);

        // A draft is golden whoever wrote it; among sent versions the user's own are told from
        // received ones by the darker or lighter purple.
        const QColor colour = !f.sent ? Theme::DarkGoldenrod : (f.author ? Theme::BrandPurple : Theme::LightPurple);
        IconLabel* folder =
            row->addIcon(v.versionId == state.selectedVersionId ? OpenFolder : ClosedFolder, IconStyle::Solid, colour, 20);
        folder->setObjectName(QStringLiteral("folder"));
        folder->setPlainToolTip(app.translate(u"documents") + QStringLiteral(": ") + QString::number(f.documents) +
                                QLatin1Char('\n') + app.translate(u"Recipients") + QStringLiteral(": ") +
                                QString::number(f.recipients) + QLatin1Char('\n') + app.translate(u"labelSize") +
                                QStringLiteral(": ") + DBServices::formatSize(DBServices::convertSize(f.size)));

        ElidedLabel* author =
            row->addText(app.translate(f.sent ? u"sentBy" : u"owner") + QLatin1Char(' ') + v.name, 7, f.unread);
        author->setObjectName(QStringLiteral("author"));
        ElidedLabel* sentAt = row->addText(f.sent ? v.published.toLocal().toString(TimePattern) : QString(), 5, f.unread);
        sentAt->setObjectName(QStringLiteral("sentAt"));

        if (f.sent) {
            // The check mark needs zero unread recipients. The tooltip has separate texts for none
            // and for one; from two on the number is put in front of the text.
            auto* readState = new IconLabel(f.unreadCount == 0 ? CheckMark : Dash, IconStyle::Solid, Theme::BrandPurple, 16);
            readState->setObjectName(QStringLiteral("readState"));
            readState->setPlainToolTip(f.unreadCount == 0   ? app.translate(u"allRead")
                                       : f.unreadCount == 1 ? app.translate(u"oneUnreadReceipiant")
                                                            : QString::number(f.unreadCount) + QLatin1Char(' ') +
                                                                  app.translate(u"manyUnreadReceipiants"));
            QWidget* cell = iconCell(readState, row);
            if (f.author) {
                auto* readBy = new ElidedLabel(readByText(app, f.readBy), cell);
                readBy->setObjectName(QStringLiteral("readBy"));
                // The count is what the author looks for: the author's name gives way first.
                readBy->setMinimumWidth(readBy->sizeHint().width());
                // The cast relies on iconCell giving its cell a QHBoxLayout. Position 1 lies
                // between the icon and the trailing stretch, so the text follows the icon
                // directly.
                static_cast<QHBoxLayout*>(cell->layout())->insertWidget(1, readBy, 1);
            }
            row->addWidget(cell, 3);
        } else {
            row->addSpace(3);
        }
        if (!v.note.isEmpty()) {
            auto* note = new IconLabel(SpeechBubble, IconStyle::Regular, Theme::BrandPurple, 16);
            note->setObjectName(QStringLiteral("note"));
            note->setPlainToolTip(v.note);
            row->addWidget(iconCell(note, row), 1);
        } else {
            row->addSpace(1);
        }

        if (!f.sent) {
            // While a draft is being sent the spinner takes the place of the button, so a rebuild
            // in the middle of sending does not offer the send icon again.
            if (state.isUpLoading(v.versionId)) {
                auto* spinner = new BusySpinner(9, row);
                spinner->setObjectName(QStringLiteral("sending"));
                row->addWidget(spinner);
            } else {
                auto* send = new QToolButton(row);
                send->setObjectName(QStringLiteral("sendVersion"));
                send->setAutoRaise(true);
                send->setIcon(cachedIcon(SendArrow, IconStyle::Solid, Theme::DarkGoldenrod, 18));
                send->setIconSize(QSize(18, 18));
                send->setToolTip(plainToolTip(app.translate(u"sendVersion")));
                connect(send, &QToolButton::clicked, this, [this, i] { startSend(i); });
                row->addWidget(send);
            }
        }

        // Only for a sent version by somebody else that the user has yet to read; opening it marks
        // his receipt read, and the line goes with the next rebuild.
        if (f.sent && f.unread && !f.author) {
            if (const auto since = sinceLastRead(v, m_versions, userId, state.versionUsers, state.versionDocuments))
                row->addSubLine(sinceLastReadText(app, *since), Theme::UpdatedBlue)
                    ->setObjectName(QStringLiteral("sinceLastRead"));
        }

        connect(row, &PanelRow::clicked, this,
                [this](int index) { startDetached(openVersion(index), QStringLiteral("VersionPanel::openVersion")); });
        connect(row, &PanelRow::rightClicked, this, &VersionPanel::openMenu);
        rows.push_back(row);
    }
    showRows(std::move(rows));
}

// Marks the user's unread receipts of the version as read, one after the other, and only then
// selects it. A version without unread receipts is selected without waiting.
QCoro::Task<> VersionPanel::openVersion(int index)
{
    if (index < 0 || index >= int(m_versions.size()))
        co_return;
    QPointer<VersionPanel> self(this);
    const BXVersion version = m_versions[size_t(index)];
    WorkspaceState& state = m_context.state;
    DBServices& db = m_context.db;
    // Collected as copies first: during the waits below a rebuild may replace state.versionUsers,
    // which would invalidate an iteration over it. The version is copied above for the same
    // reason.
    std::vector<BXVersionUser> receipts;
    for (const BXVersionUser& r : state.versionUsers)
        if (r.versionId == version.versionId && r.userId == state.currentUser.userId && !r.read)
            receipts.push_back(r);
    for (const BXVersionUser& r : receipts) {
        QCoro::Task<> marking = db.versionRead(r);
        co_await marking;
    }
    // The panel may have been destroyed during the waits; the state is then left alone, although
    // the receipts have been marked.
    if (self)
        state.selectVersion(version, index, true);
}

void VersionPanel::openMenu(int index, QPoint globalPos)
{
    if (index < 0 || index >= int(m_versions.size()))
        return;
    WorkspaceState& state = m_context.state;
    const BXVersion version = m_versions[size_t(index)];
    state.selectVersionForMenu(version, index);
    // Everything below acts on this row's version and on the case it belongs to.
    const QString caseId = caseOf(version);
    // The default for all items: the version must be a draft and its case the current one and
    // open. Comparing the ids matters, since the open flag of another case would say nothing about
    // this version.
    const bool enabled = state.currentCase.caseId == caseId && state.currentCase.open && version.draft;

    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("versionMenu"));
    // Deletion is deferred because the signal comes from the menu itself, and a chosen action must
    // still exist when it reports being triggered.
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    auto item = [&](const char* value, QStringView key, char32_t icon, IconStyle style) {
        QAction* action = menu->addAction(cachedIcon(icon, style, Theme::BrandPurple, 16), m_context.app.translate(key));
        action->setObjectName(QLatin1String(value));
        action->setEnabled(enabled);
        return action;
    };
    QAction* addDoc = item("addDoc", u"addDocument", PaperClip, IconStyle::Solid);
    QAction* attachNote = item("attachNote", u"attachNote", SpeechBubble, IconStyle::Regular);
    QAction* addRecipient = item("addRecipient", u"addRecipient", Person, IconStyle::Regular);
    menu->addSeparator();
    const Facts f = facts(version, state.currentUser.userId, state.versionUsers, state.versionDocuments);
    QAction* remind = item("remind", u"remind", Bell, IconStyle::Solid);
    // Replaces the default set by item, as reminding concerns sent versions: only the author may
    // do it, and only while someone has not read. With 2 of 5 read it is enabled, with 5 of 5 it
    // is not.
    remind->setEnabled(f.sent && f.author && f.readBy.read < f.readBy.recipients);
    const std::optional<BXVersion> previous = rounds::previousSent(version, m_versions);
    QAction* roundReport = item("roundReport", u"roundReport", Table, IconStyle::Solid);
    // Also replaces the default. A report compares two rounds, so it needs an earlier sent
    // version, and a handler must have been installed in openRoundReport.
    roundReport->setEnabled(f.sent && previous.has_value() && bool(openRoundReport));
    menu->addSeparator();
    QAction* deleteVersion = item("deleteVersion", u"delete", Bin, IconStyle::Regular);

    const ActionContext actions = actionContext(m_context, this);
    const QString appDirectory = state.appDirectory;
    // popup returns at once, so the handlers run after this method has ended. They capture the
    // version, case id and directory by value and thereby act on the row that was clicked, even if
    // a rebuild has reordered the list meanwhile.
    connect(addDoc, &QAction::triggered, this, [this, actions, version, caseId, appDirectory] {
        startDetached(VersionMenuActions::addDocuments(actions, version, caseId, appDirectory),
                      QStringLiteral("VersionMenuActions::addDocuments"));
        m_context.state.redraw();
    });
    connect(attachNote, &QAction::triggered, this, [this, actions, version] {
        startDetached(VersionMenuActions::attachNote(actions, version), QStringLiteral("VersionMenuActions::attachNote"));
        m_context.state.redraw();
    });
    connect(addRecipient, &QAction::triggered, this, [this, actions, version, caseId] {
        // Users and recipients are read from the state at the moment of the click, not when the
        // menu opened, so records loaded in between count.
        startDetached(VersionMenuActions::addRecipient(actions, version, caseId, m_context.state.knownUsers,
                                                       m_context.state.versionUsers),
                      QStringLiteral("VersionMenuActions::addRecipient"));
        m_context.state.redraw();
    });
    connect(remind, &QAction::triggered, this, [actions, version] {
        startDetached(VersionMenuActions::remind(actions, version), QStringLiteral("VersionMenuActions::remind"));
    });
    connect(roundReport, &QAction::triggered, this, [this, version, previous] {
        if (previous && openRoundReport)
            openRoundReport(*previous, version);
    });
    connect(deleteVersion, &QAction::triggered, this, [this, actions, version, caseId, appDirectory] {
        startDetached(VersionMenuActions::deleteVersion(actions, caseId, version, appDirectory),
                      QStringLiteral("VersionMenuActions::deleteVersion"));
        m_context.state.redraw();
    });
    menu->popup(globalPos);
}

void VersionPanel::startSend(int index)
{
    if (index < 0 || index >= int(m_versions.size()))
        return;
    WorkspaceState& state = m_context.state;
    const BXVersion version = m_versions[size_t(index)];
    // A draft being sent ignores further clicks on its send icon.
    if (!version.draft || state.isUpLoading(version.versionId))
        return;
    // The lambda captures nothing on purpose: it is destroyed when startSend returns while its
    // coroutine may still be suspended, and captures would then dangle. Parameters are copied into
    // the coroutine's own frame and stay valid.
    auto sending = [](VersionPanel* panel, ActionContext actions, QString caseId, BXVersion draft,
                      QString appDirectory) -> QCoro::Task<> {
        QPointer<VersionPanel> self(panel);
        QCoro::Task<VersionSending::Outcome> running = VersionSending::send(actions, caseId, draft, appDirectory);
        const VersionSending::Outcome outcome = co_await running;
        // A sending that did not go through leaves the state as it was, and so does one whose
        // panel has gone.
        if (!self || !outcome.sent)
            co_return;
        WorkspaceState& state = self->m_context.state;
        // The user may have moved on during the sending, so version and case are compared
        // separately: each current record is updated only if it is still the one that was sent.
        if (state.currentVersion.versionId == outcome.version.versionId)
            state.currentVersion.draft = false;
        if (state.currentCase.caseId == outcome.theCase.caseId)
            state.currentCase.participants = outcome.theCase.participants;
    };
    startDetached(sending(this, actionContext(m_context, this), caseOf(version), version, state.appDirectory),
                  QStringLiteral("VersionSending::send"));
}

} // namespace bx
