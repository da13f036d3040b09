#pragma once

#include "store/Timestamp.h"
#include "store/records/BXCase.h"
#include "store/records/BXUser.h"
#include "store/records/BXVersion.h"
#include "store/records/BXVersionDocument.h"
#include "store/records/BXVersionUser.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace bx {

/// What the workspace holds while it is open: the signed-in user, the selection that ties the
/// four panels together, the lists the version panel loads for the selected case, the unread
/// list and the busy flags of sends and downloads. Every record is the workspace's own copy.
///
/// Owned by WorkScreen and shared by reference with its panels, which live no longer than it.
/// Fields are plain data: a panel changes what it needs and calls redraw(). A redraw is
/// coalesced: however many calls come in one pass of the event loop, redrawn() is emitted
/// once, on the next pass. On redrawn() every panel forms its live query anew from the fields
/// and rebuilds its rows.
class WorkspaceState : public QObject
{
    Q_OBJECT
public:
    /// The id of "nothing selected".
    static inline const QString NoSelection = QStringLiteral("-1");

    explicit WorkspaceState(Timestamp loginTime, QObject* parent = nullptr);

    /// The user shown until the stored record has been read.
    static BXUser placeholderUser(Timestamp now);

    BXUser currentUser;
    BXCase currentCase;        // the case selected last; kept when the selection is cleared
    BXVersion currentVersion;  // the version selected last; kept when the selection is cleared
    // The selection is held by id: rows move when records arrive, so the panels find the row
    // of the selected id at each rebuild and keep the index (and the current record) in step.
    int selectedCaseIndex = -1;
    int selectedVersionIndex = -1;
    QString selectedCaseId = NoSelection;
    QString selectedVersionId = NoSelection;
    QString appDirectory = QStringLiteral("-");
    /// One case id per version the user has not read, as the store reported it last.
    QStringList unreadCaseIds;
    /// The number of unread entries last shown in the inbox badge.
    int unreadCount = 0;
    bool showOpenCases = true;
    bool showUnreadOnly = false;
    bool isSearching = false;
    Timestamp loginTime;
    /// Result of the last search; while not empty the case panel shows it instead of the live list.
    std::vector<BXCase> searchResults;
    /// The versions of the selected case the version panel lists, newest first (filled by it).
    std::vector<BXVersion> versions;
    /// Users named on a recipient list of the selected case's versions (filled by the version panel).
    std::vector<BXUser> knownUsers;
    /// Recipient records of all versions of the selected case (filled by the version panel).
    std::vector<BXVersionUser> versionUsers;
    /// Document records of all versions of the selected case (filled by the version panel).
    std::vector<BXVersionDocument> versionDocuments;

    /// Opens the summary screen of a case on top of the workspace (with the user's id and the
    /// documents folder) and completes when it is closed; none set: export does nothing.
    std::function<QCoro::Task<>(BXCase theCase, QString userId, QString appDirectory)> openSummary;

    // Selection.

    /// Selects the case at `index` of the case panel. With `redraw` (a click, or a right click
    /// on another case than the selected one): the version selection is cleared, versionUsers
    /// and versionDocuments are emptied and the workspace redraws. Without (a right click on
    /// the selected case): only the case fields change.
    void selectCase(const BXCase& theCase, int index, bool redraw);
    /// Selects the version at `index` of the version panel; redraws when `redraw`.
    void selectVersion(const BXVersion& version, int index, bool redraw);
    /// A right click on a row selects it as a click would (without marking anything read),
    /// so the panels below show what the menu acts on even when the menu is closed unused.
    void selectCaseForMenu(const BXCase& theCase, int index)
    {
        selectCase(theCase, index, theCase.caseId != selectedCaseId);
    }
    void selectVersionForMenu(const BXVersion& version, int index)
    {
        selectVersion(version, index, version.versionId != selectedVersionId);
    }
    /// Both indices -1 and both ids "-1"; currentCase and currentVersion keep their values.
    /// Does not redraw by itself.
    void clearSelection();

    [[nodiscard]] bool hasSelectedCase() const { return selectedCaseId != NoSelection; }
    [[nodiscard]] bool hasSelectedVersion() const { return selectedVersionId != NoSelection; }

    // Who is who.

    /// The user owns the case: element 0 of its participants is the user.
    [[nodiscard]] bool ownsCase(const BXCase& theCase) const;
    /// The case has an unread version for the user.
    [[nodiscard]] bool isUnread(const QString& caseId) const { return unreadCaseIds.contains(caseId); }
    /// The last entry of knownUsers with that id, or null.
    [[nodiscard]] const BXUser* knownUser(const QString& userId) const;

    // Busy flags: set while a version is sent or a document is fetched or converted.

    [[nodiscard]] bool isUpLoading(const QString& versionId) const { return m_uploading.value(versionId, false); }
    void setUpLoadingState(const QString& versionId, bool busy);
    [[nodiscard]] bool isDownLoading(const QString& versionDocumentId) const
    {
        return m_downloading.value(versionDocumentId, false);
    }
    void setDownLoadingState(const QString& versionDocumentId, bool busy);

    /// The unread list the case panel read at its rebuild: becomes unreadCaseIds; an empty
    /// list turns the unread filter off. Then unreadListRead() lets the workspace update the
    /// badge and tray icon and test the sign-in expiry.
    void takeUnreadList(const QStringList& unread);

    /// Asks for a redraw of the whole workspace (coalesced, see the class comment).
    void redraw();
    /// Redraws now: emits redrawn() at once. For the end of a test step or a benchmark.
    void redrawNow();

signals:
    /// The workspace was redrawn: panels form their queries anew and rebuild.
    void redrawn();
    /// The case panel has read the unread list (see takeUnreadList).
    void unreadListRead();
    /// A busy flag changed (a redraw follows as well).
    void busyChanged();

private:
    QHash<QString, bool> m_uploading;
    QHash<QString, bool> m_downloading;
    bool m_redrawPending = false;
};

} // namespace bx
