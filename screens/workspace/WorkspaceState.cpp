/*
 * Keeps the workspace's current selection, user lookups and busy flags, and tells listeners about
 * changes through signals. Selecting with redraw set and changing a busy flag both end in
 * redraw(), which merges requests into one redrawn() on a later event loop pass. clearSelection()
 * and takeUnreadList() request no redraw themselves.
 */
#include "WorkspaceState.h"

#include <QTimer>

namespace bx {

WorkspaceState::WorkspaceState(Timestamp loginTime, QObject* parent)
    : QObject(parent), currentUser(placeholderUser(loginTime)), loginTime(loginTime)
{
}

BXUser WorkspaceState::placeholderUser(Timestamp now)
{
    BXUser user;
    user.userId = QStringLiteral("placeholderID");
    user.firstName = QStringLiteral("First");
    user.lastName = QStringLiteral("Last");
    user.country = QStringLiteral("-");
    user.email = QStringLiteral("placeholder@example.com");
    user.company = QStringLiteral("Placeholder Company");
    user.telephone = QStringLiteral("1234567890");
    user.guest = false;
    user.language = QStringLiteral("en");
    user.created = now;
    user.lastLogin = now;
    return user;
}

// Without redraw, the version selection and the version lists keep their previous contents.
void WorkspaceState::selectCase(const BXCase& theCase, int index, bool redraw)
{
    currentCase = theCase;
    selectedCaseIndex = index;
    selectedCaseId = theCase.caseId;
    if (!redraw)
        return;
    selectedVersionIndex = -1;
    selectedVersionId = NoSelection;
    versionUsers.clear();
    versionDocuments.clear();
    this->redraw();
}

void WorkspaceState::selectVersion(const BXVersion& version, int index, bool redraw)
{
    currentVersion = version;
    selectedVersionIndex = index;
    selectedVersionId = version.versionId;
    if (redraw)
        this->redraw();
}

// Resets indexes and ids only; currentCase and currentVersion keep their last values.
void WorkspaceState::clearSelection()
{
    selectedCaseIndex = -1;
    selectedVersionIndex = -1;
    selectedCaseId = NoSelection;
    selectedVersionId = NoSelection;
}

bool WorkspaceState::ownsCase(const BXCase& theCase) const
{
    // The first participant counts as the owner; the empty check must precede front().
    return !theCase.participants.isEmpty() && theCase.participants.front() == currentUser.userId;
}

// Searches from the back, so the latest entry wins among duplicates. The result points into
// knownUsers: don't hold it while that list changes.
const BXUser* WorkspaceState::knownUser(const QString& userId) const
{
    for (auto it = knownUsers.rbegin(); it != knownUsers.rend(); ++it)
        if (it->userId == userId)
            return &*it;
    return nullptr;
}

void WorkspaceState::setUpLoadingState(const QString& versionId, bool busy)
{
    m_uploading.insert(versionId, busy);
    emit busyChanged();
    redraw();
}

void WorkspaceState::setDownLoadingState(const QString& versionDocumentId, bool busy)
{
    m_downloading.insert(versionDocumentId, busy);
    emit busyChanged();
    redraw();
}

void WorkspaceState::takeUnreadList(const QStringList& unread)
{
    unreadCaseIds = unread;
    // With nothing unread, the filter would leave an empty list.
    if (unreadCaseIds.isEmpty())
        showUnreadOnly = false;
    emit unreadListRead();
}

void WorkspaceState::redraw()
{
    if (m_redrawPending)
        return;
    m_redrawPending = true;
    QTimer::singleShot(0, this, [this] {
        // redrawNow() may have served this request already. After redraw(), redrawNow(), redraw(),
        // two timers are queued: the first emits, the second stops here.
        if (!m_redrawPending)
            return;
        m_redrawPending = false;
        emit redrawn();
    });
}

void WorkspaceState::redrawNow()
{
    m_redrawPending = false;
    emit redrawn();
}

} // namespace bx
