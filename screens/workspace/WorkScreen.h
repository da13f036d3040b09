#pragma once

#include "app/Theme.h"
#include "screens/ScreenPage.h"
#include "screens/workspace/WorkspaceState.h"
#include "store/cloud/Account.h"

#include <QCoroTask>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QStackedWidget;
class QToolButton;

namespace bx {

class CasePanel;
class DBServices;
class DocumentPanel;
class DocumentServices;
class LivePanel;
class MyApp;
class RecipientPanel;
class VersionNotifier;
class VersionPanel;
struct PanelContext;

/// The icon of a document type: a Font Awesome code point and its style.
struct FileIcon
{
    char32_t codePoint;
    IconStyle style;
    bool operator==(const FileIcon&) const = default;
};

/// The workspace of a signed-in user: a top bar (logo, search, logout), the column titles, the
/// four live panels (cases, versions, documents, recipients) and a bottom bar (profile,
/// active/archived switch, inbox). It holds the workspace state (state()) that the panels
/// share; the panels belong to the screen.
///
/// After its first frame the screen runs the opening sequence: the documents folder, the
/// user's record (the placeholder user is shown until then), the login stamp, the update
/// notice (on its own), the unread list, the tray icon and the user's language.
///
/// Widgets by object name: "search" (the search box), "searching" (its progress indicator),
/// "logout", "newCase", "profile" with "profileName", "caseSwitch" with "caseSwitchLabel",
/// "inbox" with "inboxBadge" and "inboxLabel", the panels "casePanel", "versionPanel",
/// "documentPanel", "recipientPanel".
class WorkScreen : public ScreenPage
{
    Q_OBJECT
public:
    static constexpr char32_t NewCaseIcon = 0xF65E;  // solid folder-plus
    static constexpr char32_t SearchIcon = 0xF002;   // solid magnifier
    static constexpr char32_t LogoutIcon = 0xF2F5;   // solid arrow out of a door
    static constexpr char32_t ProfileIcon = 0xF2BD;  // solid person in a circle
    static constexpr char32_t InboxIcon = 0xF0F3;    // solid bell
    /// Sign-in expiry: a workspace opened longer ago than this signs out at the next rebuild
    /// of the case panel.
    static constexpr qint64 SignInLifetimeMicros = 86'400'000'000;

    WorkScreen(MyApp& app, Account account, QWidget* parent = nullptr);
    ~WorkScreen() override;

    [[nodiscard]] const Account& account() const { return m_account; }
    [[nodiscard]] WorkspaceState& state() { return *m_state; }
    [[nodiscard]] const WorkspaceState& state() const { return *m_state; }
    [[nodiscard]] CasePanel& casePanel() const { return *m_casePanel; }
    [[nodiscard]] VersionPanel& versionPanel() const { return *m_versionPanel; }
    [[nodiscard]] DocumentPanel& documentPanel() const { return *m_documentPanel; }
    [[nodiscard]] RecipientPanel& recipientPanel() const { return *m_recipientPanel; }
    /// The tray messages of arrived versions; null once signed out.
    [[nodiscard]] VersionNotifier* notifier() const { return m_notifier; }
    /// Selects the case (read afresh) in the list of its kind, the workspace on top.
    QCoro::Task<> openCase(QString caseId);
    /// The round report of two versions of the selected case, on top of the workspace.
    void openRoundReport(const BXVersion& earlier, const BXVersion& later);
    /// True once the opening sequence has run to its end.
    [[nodiscard]] bool isReady() const { return m_ready; }

    /// The application's documents folder, root of the local document tree.
    [[nodiscard]] QString fetchAppDirectory() const;
    /// The type icon of a document by its extension as stored (compared case-sensitively).
    static FileIcon getFileIcon(const QString& extension);

    /// Runs the search for the search box's trimmed text; the result replaces the live case
    /// list while it is not empty. Completes when the search is done.
    QCoro::Task<> _handleSearch();
    /// The new-case control: asks for a name, creates the case with its first draft, clears
    /// the selection and the search. Completes when done or cancelled.
    QCoro::Task<> createCase();
    /// Signs out without waiting and replaces the workspace by the login screen.
    void signOut();
    /// The update notice against the global record; may end the application.
    QCoro::Task<> runUpdateNotice();
    /// Whole days from `now` to `deadline`, truncated towards zero.
    static qint64 daysLeft(Timestamp now, Timestamp deadline);

    /// Screen hooks for screens owned by other parts of the workspace: the account screen
    /// (opened with the user; completes when it is closed).
    std::function<QCoro::Task<>(BXUser user)> openAccountScreen;

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* makeTopBar();
    QWidget* makeTitleRow();
    QWidget* makeBottomBar();
    void retranslate() override;
    void refreshBars();
    void fitAreas();
    void onRedrawn();
    void onUnreadListRead();
    QCoro::Task<> openingSequence();
    QCoro::Task<> openProfile();
    QCoro::Task<> downloadUpdate(QString address);
    void startSearch();
    void expireSignIn();

    MyApp& m_app;
    DBServices& m_db;
    DocumentServices& m_documents;
    Account m_account;
    WorkspaceState* m_state = nullptr;
    bool m_opened = false;
    bool m_ready = false;
    bool m_ended = false;

    QStackedWidget* m_searchStack = nullptr;
    QLineEdit* m_search = nullptr;
    QToolButton* m_logout = nullptr;
    QToolButton* m_newCase = nullptr;
    QList<QPair<QLabel*, QString>> m_titles;
    QToolButton* m_profile = nullptr;
    QLabel* m_profileName = nullptr;
    QToolButton* m_switch = nullptr;
    QLabel* m_switchLabel = nullptr;
    QToolButton* m_inbox = nullptr;
    QLabel* m_inboxBadge = nullptr;
    QLabel* m_inboxLabel = nullptr;
    CasePanel* m_casePanel = nullptr;
    VersionPanel* m_versionPanel = nullptr;
    DocumentPanel* m_documentPanel = nullptr;
    RecipientPanel* m_recipientPanel = nullptr;
    VersionNotifier* m_notifier = nullptr;
    QWidget* m_upper = nullptr;
    QWidget* m_lower = nullptr;
};

} // namespace bx
