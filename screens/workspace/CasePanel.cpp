/*
 * Turns the answer of the live case query, or the current search result, into the rows of the
 * panel. rebuild() picks and sorts the cases, then starts finishRebuild(), which waits for the
 * unread list, hands it to the workspace state and calls showCases(). That step filters, finds the
 * selected case again and reuses rows whose key is unchanged. Row indexes must match m_cases,
 * because the click handlers look up the case by index.
 */
#include "CasePanel.h"

#include "app/CrashHooks.h"
#include "app/MyApp.h"
#include "screens/workspace/CaseMenu.h"
#include "screens/workspace/WorkspaceState.h"
#include "store/DBServices.h"

#include <QMultiHash>
#include <QPointer>

#include <algorithm>

namespace bx {

namespace {

// In Qt's date patterns MM is the month and mm the minute, so the letter case matters in both
// patterns.
const QString CreatedPattern = QStringLiteral("dd/MM/yyyy");
// Nine blanks stand before the date of the last update.
const QString UpdatedPattern = QStringLiteral("         dd/MM/yyyy, HH:mm");

} // namespace

CasePanel::CasePanel(PanelContext context, QWidget* parent) : LivePanel(context, parent)
{
    setObjectName(QStringLiteral("casePanel"));
}

Query CasePanel::formQuery() const
{
    // Both conditions take their values from the workspace state at the moment of the call, so a
    // switch flipped later needs a newly formed query.
    const WorkspaceState& state = m_context.state;
    return Query{DBServices::Cases, {}, std::nullopt}
        .where(Condition::contains(QStringLiteral("participants"), state.currentUser.userId))
        .where(Condition::equals(QStringLiteral("open"), state.showOpenCases));
}

// Keeps the order of the answer; the sorting is done in rebuild(), which treats live cases and
// search results alike.
std::vector<BXCase> CasePanel::readCases(const QueryResult& result) const
{
    std::vector<BXCase> cases;
    cases.reserve(result.size());
    for (const DocumentSnapshot& snapshot : result) {
        // A snapshot without data is parsed as an empty document, so fromJson() alone decides
        // whether a record is usable.
        auto theCase = BXCase::fromJson(snapshot.data.value_or(Document{}));
        if (!theCase) {
            // A record another installation wrote wrongly: the other cases still show.
            m_context.db.reportFailure({DBServices::ContextEntry::key(QStringLiteral("caseId"), snapshot.id)},
                                       QStringLiteral("reading case failed with Error: "),
                                       Error(theCase.error()).at(QStringLiteral("reading cases/%1").arg(snapshot.id)));
            continue;
        }
        // Selection, row keys and menu actions identify a case by caseId, so a record that lacks
        // the field takes the id of its document.
        if (theCase->caseId.isEmpty())
            theCase->caseId = snapshot.id;
        cases.push_back(std::move(*theCase));
    }
    return cases;
}

void CasePanel::rebuild(const QueryResult& result)
{
    const WorkspaceState& state = m_context.state;
    // A search result takes precedence, and the live answer is then not even read. An empty list
    // means that no search is active. The search result is copied, so the sort below leaves the
    // state's own list in its order.
    std::vector<BXCase> cases = state.searchResults.empty() ? readCases(result) : state.searchResults;
    // Cases updated at the same instant keep their relative order, so they do not swap places
    // between rebuilds of the same list.
    std::stable_sort(cases.begin(), cases.end(), [](const BXCase& a, const BXCase& b) { return a.updated > b.updated; });
    // Only the newest rebuild shows its rows; an older one still waiting for its unread list
    // ends without showing anything.
    const int generation = ++m_generation;
    showWaiting();
    startDetached(finishRebuild(std::move(cases), generation), QStringLiteral("CasePanel::rebuild"));
}

QCoro::Task<> CasePanel::finishRebuild(std::vector<BXCase> cases, int generation)
{
    // The panel can be deleted during the wait. The guard has to be tested before m_generation,
    // which is a member and gone with the panel. If rebuild() ran twice, giving generations 4 and
    // 5, the coroutine holding 4 ends here.
    QPointer<CasePanel> self(this);
    DBServices& db = m_context.db;
    QCoro::Task<QStringList> reading = db.getListOfunreadCases(m_context.state.currentUser.userId);
    const QStringList unread = co_await reading;
    if (!self || generation != m_generation)
        co_return;
    // Must come before showCases(), whose filter, row keys and rows all ask the state which cases
    // are unread.
    m_context.state.takeUnreadList(unread);
    // The workspace may have ended (sign-in expired) while handling the list.
    if (!self || generation != m_generation)
        co_return;
    showCases(std::move(cases));
}

void CasePanel::showCases(std::vector<BXCase> cases)
{
    WorkspaceState& state = m_context.state;
    // Filtering comes before the list is stored, so indexes count visible rows only. With cases A,
    // B and C, of which B and C are unread, B gets index 0.
    if (state.showUnreadOnly)
        std::erase_if(cases, [&](const BXCase& c) { return !state.isUnread(c.caseId); });
    m_cases = std::move(cases);
    // The selected case keeps its selection where its row moved to; from the live list (not
    // a search snapshot) its record becomes the current one, so the menus of the other
    // panels decide on its present state.
    state.selectedCaseIndex = -1;
    // When the selected case is not in the list, for example because the unread filter hides it,
    // the index stays -1 while selectedCaseId is kept, so a later rebuild can find it again.
    for (int i = 0; i < int(m_cases.size()); ++i) {
        if (m_cases[size_t(i)].caseId != state.selectedCaseId)
            continue;
        state.selectedCaseIndex = i;
        if (state.searchResults.empty())
            state.currentCase = m_cases[size_t(i)];
        break;
    }
    // Rows that would show exactly the same are kept; only changed ones are made again.
    QMultiHash<QString, PanelRow*> previous;
    // A multi-hash, because a case listed twice gives two equal keys and both rows should stay
    // available for reuse.
    for (PanelRow* row : this->rows())
        previous.insert(row->key(), row);
    std::vector<PanelRow*> rows;
    rows.reserve(m_cases.size());
    for (int i = 0; i < int(m_cases.size()); ++i) {
        const QString key = rowKey(m_cases[size_t(i)]);
        auto found = previous.find(key);
        if (found != previous.end()) {
            PanelRow* row = *found;
            // Taken out once used, so that one widget cannot stand for two entries of the list.
            previous.erase(found);
            // The position is not part of the key. A kept row that moved must learn its new index,
            // or a click on it would select another case.
            row->setIndex(i);
            rows.push_back(row);
        } else {
            PanelRow* row = makeRow(m_cases[size_t(i)], i);
            row->setKey(key);
            rows.push_back(row);
        }
    }
    showRows(std::move(rows));
}

// Joins everything makeRow() bases a row on. Whatever is newly displayed there must be added here
// too, or kept rows go on showing old values. When only the selection moves from one case to
// another, just those two keys change and two rows are made again.
QString CasePanel::rowKey(const BXCase& theCase) const
{
    const WorkspaceState& state = m_context.state;
    const QString ownerId = theCase.participants.isEmpty() ? QString() : theCase.participants.front();
    // Null while the owner is unknown, which leaves the name empty. Once the user is known the key
    // changes, and the row is remade with its tooltip.
    const BXUser* owner = state.knownUser(ownerId);
    // A control character that typed names do not normally contain. It keeps neighbouring fields
    // apart: "ab" and "c" would otherwise join to the same text as "a" and "bc".
    const QChar sep(0x1F);
    return QStringList{theCase.caseId,
                       theCase.name,
                       QString::number(theCase.created.micros()),
                       QString::number(theCase.updated.micros()),
                       theCase.locked ? QStringLiteral("L") : QStringLiteral("-"),
                       theCase.lockOwner,
                       state.currentUser.userId,
                       state.currentUser.displayName(),
                       ownerId,
                       owner ? owner->displayName() : QString(),
                       state.isUnread(theCase.caseId) ? QStringLiteral("U") : QStringLiteral("-"),
                       theCase.caseId == state.selectedCaseId ? QStringLiteral("S") : QStringLiteral("-"),
                       m_context.app.language()}
        .join(sep);
}

PanelRow* CasePanel::makeRow(const BXCase& theCase, int index)
{
    const WorkspaceState& state = m_context.state;
    MyApp& app = m_context.app;
    auto* row = new PanelRow(index, rowParent());
    const bool owner = state.ownsCase(theCase);
    IconLabel* folder = row->addIcon(theCase.caseId == state.selectedCaseId ? OpenFolderIcon : ClosedFolderIcon,
                                     IconStyle::Solid, owner ? Theme::BrandPurple : Theme::LightPurple, 20);
    folder->setObjectName(QStringLiteral("folder"));
    if (owner) {
        folder->setPlainToolTip(app.translate(u"owner") + QStringLiteral(": ") + app.translate(u"you"));
    } else if (!theCase.participants.isEmpty()) {
        // The first participant counts as the owner. If that user is not known, the folder gets no
        // tooltip.
        if (const BXUser* ownerRecord = state.knownUser(theCase.participants.front()))
            folder->setPlainToolTip(app.translate(u"owner") + QStringLiteral(": ") + ownerRecord->displayName());
    }

    const bool unread = state.isUnread(theCase.caseId);
    row->addText(theCase.name, 5, unread)->setObjectName(QStringLiteral("name"));
    row->addText(theCase.created.toLocal().toString(CreatedPattern), 5, unread)->setObjectName(QStringLiteral("created"));
    row->addText(theCase.updated.toLocal().toString(UpdatedPattern), 5, unread)->setObjectName(QStringLiteral("updated"));
    if (theCase.locked) {
        IconLabel* lock = row->addIcon(LockIcon, IconStyle::Solid, Theme::DarkGoldenrod, 18);
        lock->setObjectName(QStringLiteral("lock"));
        // lockOwner holds a display name, not a user id, so it is compared with the user's own
        // display name and otherwise shown as it stands.
        lock->setPlainToolTip(theCase.lockOwner == state.currentUser.displayName() ? app.translate(u"you")
                                                                                   : theCase.lockOwner);
    } else {
        // Keeps the columns of locked and unlocked rows aligned.
        auto* gap = new QWidget(row);
        gap->setFixedSize(26, 22);
        row->addWidget(gap);
    }

    connect(row, &PanelRow::clicked, this, [this](int i) {
        // The case is looked up at the time of the click, so a reused row acts on the current
        // list. An index past its end is ignored: with three cases, 3 does nothing.
        if (i < int(m_cases.size()))
            m_context.state.selectCase(m_cases[size_t(i)], i, true);
    });
    connect(row, &PanelRow::rightClicked, this, [this](int i, QPoint at) {
        if (i >= int(m_cases.size()))
            return;
        m_context.state.selectCaseForMenu(m_cases[size_t(i)], i);
        // The panel, not the row, becomes the menu's parent and guard, because a redraw can
        // replace the row while the menu or its action is still active.
        CaseMenu::open(m_context, this, m_cases[size_t(i)], at);
    });
    return row;
}

} // namespace bx
