/*
 * Lists the recipients of the selected version with their status, name and reading state, and
 * offers delete or undelete in a context menu. The base class runs the query and passes each
 * answer to rebuild, which parses and sorts the records into m_recipients and makes one row per
 * record. A row's index is its position in m_recipients, and openMenu uses it to find the record
 * again. User details come from the workspace state, not from the query, so a later redraw can
 * fill in names that were still unknown.
 */
#include "RecipientPanel.h"

#include "app/CrashHooks.h"
#include "app/MyApp.h"
#include "app/platform/Platform.h"
#include "store/Clock.h"
#include "screens/workspace/VersionPanel.h"
#include "screens/workspace/WorkspaceState.h"
#include "store/DBServices.h"

#include <QHBoxLayout>
#include <QMenu>

#include <algorithm>

namespace bx {

namespace {

constexpr char32_t Person = 0xF007;
constexpr char32_t CheckMark = 0xF00C;
constexpr char32_t Dash = 0xF068;
constexpr char32_t Bin = 0xF2ED;

QColor statusColour(qint64 status)
{
    // Any value other than 1 and 3, including one not known here, gets purple.
    switch (status) {
    case 1:
        return Theme::AddedTeal;
    case 3:
        return Theme::AlertRed;
    default:
        return Theme::BrandPurple;
    }
}

} // namespace

QString RecipientPanel::notReadForText(const MyApp& app, Timestamp since, Timestamp now)
{
    // Whole minutes, rounded down; a start later than `now` counts as 0 instead of giving a
    // negative number.
    const qint64 minutes = std::max<qint64>(0, (now.micros() - since.micros()) / 60'000'000);
    const auto text = [&app](QStringView key, qint64 n) {
        return app.translate(key).replace(QStringLiteral("{0}"), QString::number(n));
    };
    // The largest unit that fits is used alone and rounded down: 59 stays minutes, 90 gives 1
    // hour, 1500 gives 1 day (1500 / 1440).
    if (minutes >= 24 * 60)
        return text(u"notReadForDays", minutes / (24 * 60));
    if (minutes >= 60)
        return text(u"notReadForHours", minutes / 60);
    return text(u"notReadForMinutes", minutes);
}

RecipientPanel::RecipientPanel(PanelContext context, QWidget* parent) : LivePanel(context, parent)
{
    setObjectName(QStringLiteral("recipientPanel"));
}

Query RecipientPanel::formQuery() const
{
    return Query{DBServices::VersionUsers, {}, std::nullopt}
        .where(Condition::equals(QStringLiteral("versionId"), m_context.state.selectedVersionId))
        .where(Condition::equals(QStringLiteral("sender"), false));
}

void RecipientPanel::rebuild(const QueryResult& result)
{
    // Refilled from scratch on each rebuild, so indexes and references from an earlier one no
    // longer hold.
    m_recipients.clear();
    for (const DocumentSnapshot& snapshot : result) {
        // A record a peer wrote wrongly is left out rather than failing the list.
        auto record = BXVersionUser::fromJson(snapshot.data.value_or(Document{}));
        if (record)
            m_recipients.push_back(std::move(*record));
    }
    // Has to come before the rows are made, because their indexes refer to the sorted order.
    // Records with equal times keep the order of the answer.
    std::stable_sort(m_recipients.begin(), m_recipients.end(),
                     [](const BXVersionUser& a, const BXVersionUser& b) { return a.received < b.received; });

    const WorkspaceState& state = m_context.state;
    const MyApp& app = m_context.app;
    const bool draft = state.currentVersion.draft;
    // The first participant counts as the author; the empty check must come first, as front()
    // needs an element.
    const bool author = !state.currentVersion.participants.isEmpty()
                        && state.currentVersion.participants.front() == state.currentUser.userId;
    // Read once, so all rows measure against the same moment. The waiting times shown move on only
    // with the next rebuild.
    const Timestamp now = m_context.app.platform().clock().now();
    std::vector<PanelRow*> rows;
    rows.reserve(m_recipients.size());
    for (int i = 0; i < int(m_recipients.size()); ++i) {
        const BXVersionUser& r = m_recipients[size_t(i)];
        // Rows are always made new here, so showRows discards all the previous ones.
        auto* row = new PanelRow(i, rowParent());
        row->setObjectName(QStringLiteral("recipientRow"));
        row->setProperty("userId", r.userId);
        // Until the version panel has read this recipient's user record, only the status shows.
        const BXUser* user = state.knownUser(r.userId);
        IconLabel* person = row->addIcon(Person, IconStyle::Solid, statusColour(r.status), 16);
        person->setObjectName(QStringLiteral("person"));
        auto line = [&app](QStringView key, const QString& value) {
            return app.translate(key) + QStringLiteral(": ") + value;
        };
        person->setPlainToolTip(app.translate(VersionPanel::statusKey(r.status)) + QLatin1Char('\n') +
                                line(u"email", user ? user->email : QString()) + QLatin1Char('\n') +
                                line(u"company", user ? user->company : QString()) + QLatin1Char('\n') +
                                line(u"telephone", user ? user->telephone : QString()));
        // The stretch factors 7, 5, 3 and 1 are the relative widths of name, time, read mark and
        // the space at the end; they must be the same in each row for the columns to line up.
        row->addText(user ? user->displayName() : QString(), 7, false)->setObjectName(QStringLiteral("name"));
        // In a draft nothing is shown as read, even when the record says so.
        const bool shownRead = !draft && r.read;
        // The author of a sent version sees who keeps it waiting, and since when it was sent.
        const bool waiting = author && !draft && !r.read && r.status != RecipientStatus::Removed;
        ElidedLabel* readAt = row->addText(
            shownRead ? r.received.toLocal().toString(QStringLiteral("dd/MM/yyyy, HH:mm"))
                      : waiting ? notReadForText(app, state.currentVersion.published, now) : QString(),
            5, false);
        readAt->setObjectName(QStringLiteral("readAt"));
        // Marks the text in red and sets a property, so the state can also be queried without
        // comparing colours.
        if (waiting) {
            QPalette p = readAt->palette();
            p.setColor(QPalette::WindowText, Theme::AlertRed);
            readAt->setPalette(p);
            readAt->setProperty("waiting", true);
        }
        // Made without a parent; adding it to the cell's layout below hands it to the cell.
        auto* readIcon = new IconLabel(shownRead ? CheckMark : Dash, IconStyle::Solid, Theme::BrandPurple, 16);
        readIcon->setObjectName(QStringLiteral("readState"));
        readIcon->setPlainToolTip(app.translate(shownRead ? u"read" : u"notRead"));
        auto* cell = new QWidget(row);
        auto* cellLayout = new QHBoxLayout(cell);
        cellLayout->setContentsMargins(0, 0, 0, 0);
        cellLayout->addWidget(readIcon);
        // Keeps the icon at the left edge of its wider column.
        cellLayout->addStretch(1);
        row->addWidget(cell, 3);
        row->addSpace(1);
        // Only the right click is connected; a left click on a recipient does nothing in this
        // panel.
        connect(row, &PanelRow::rightClicked, this, &RecipientPanel::openMenu);
        rows.push_back(row);
    }
    showRows(std::move(rows));
}

void RecipientPanel::openMenu(int index, QPoint globalPos)
{
    if (index < 0 || index >= int(m_recipients.size()))
        return;
    // A copy, because popup returns at once and an answer arriving while the menu is open refills
    // m_recipients.
    const BXVersionUser record = m_recipients[size_t(index)];
    const bool removed = record.status == RecipientStatus::Removed;
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("recipientMenu"));
    // Deleted later rather than at once, so that the chosen action can still fire while the menu
    // closes.
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    QAction* toggle = menu->addAction(cachedIcon(Bin, IconStyle::Regular, Theme::BrandPurple, 16),
                                      m_context.app.translate(removed ? u"undelete" : u"delete"));
    toggle->setObjectName(removed ? QStringLiteral("undelete") : QStringLiteral("delete"));
    // Only a recipient of the selected version while it is a draft: the list can still show
    // another version's records until the redraw after a selection has come.
    const BXVersion& version = m_context.state.currentVersion;
    // Decided once, when the menu opens; the entry stays visible but greyed out if either
    // condition fails.
    toggle->setEnabled(version.versionId == record.versionId && version.draft);
    DBServices* db = &m_context.db;
    // With the panel as context, the connection ends when the panel is destroyed. The record and
    // the choice are captured by value, so the action matches the label the user saw.
    connect(toggle, &QAction::triggered, this, [db, record, removed] {
        // Neither call is awaited and the rows are not touched here; a change shows once the live
        // query answers again.
        if (removed)
            startDetached(db->undeleteVersionUser(record), QStringLiteral("DBServices::undeleteVersionUser"));
        else
            startDetached(db->deleteVersionUser(record), QStringLiteral("DBServices::deleteVersionUser"));
    });
    menu->popup(globalPos);
}

} // namespace bx
