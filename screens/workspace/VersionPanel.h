#pragma once

#include "screens/workspace/LivePanel.h"
#include "store/DBServices.h"
#include "store/Rounds.h"
#include "store/records/BXUser.h"
#include "store/records/BXVersion.h"
#include "store/records/BXVersionDocument.h"
#include "store/records/BXVersionUser.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QMenu;

namespace bx {

class MyApp;

struct ActionContext;

/// The upper right panel: the versions of the selected case that the user takes part in,
/// newest first, each with its author, sending time, read receipts and note, and the send
/// button on a draft. A click marks the user's receipts read and selects the version (the
/// document and recipient panels follow it); a right click opens the version menu.
/// Live query: "versions" where caseId = selectedCaseId and participants contain the user.
///
/// At every rebuild the panel reads the version details (documents, recipients and users of
/// all listed versions) again and fills knownUsers, versionUsers and versionDocuments of the
/// workspace state with them; it shows the progress indicator until they are read. A second
/// live query on the case's recipient records ("versionusers" where caseId = selectedCaseId)
/// rebuilds the panel when a receipt changes, so read states follow the store as the
/// recipient panel does.
///
/// The open folder marks the selected version by its id, wherever its row moved to. Menu
/// actions and sending act on the row's version and on the case named by its own caseId.
class VersionPanel : public LivePanel
{
    Q_OBJECT
public:
    explicit VersionPanel(PanelContext context, QWidget* parent = nullptr);
    ~VersionPanel() override;

    /// The versions shown, row by row.
    [[nodiscard]] const std::vector<BXVersion>& versions() const { return m_versions; }
    /// Version details are being read (for this or an earlier rebuild). The store service must
    /// outlive the readings, so whoever tears the store down first waits for this to end.
    [[nodiscard]] bool isLoadingDetails() const { return m_readings > 0; }

    /// What the panel shows of a case, worked out from the records alone.
    struct Listing
    {
        std::vector<BXVersion> versions;
        std::vector<BXUser> knownUsers;
        std::vector<BXVersionUser> versionUsers;
        std::vector<BXVersionDocument> versionDocuments;
    };
    /// The versions newest first (ties keep the store's order).
    static std::vector<BXVersion> sortNewestFirst(std::vector<BXVersion> versions);
    /// The details taken over for `currentUser`: the current user as the only known user when
    /// none came; versions from which the user was removed left out, with those records.
    static Listing arrange(std::vector<BXVersion> sorted, VersionDetails details, const BXUser& currentUser);

    /// The figures a version row shows.
    struct Facts
    {
        bool sent = false;
        bool author = false;
        bool unread = false;
        /// Recipients other than the sender, not removed, who have not read it.
        int unreadCount = 0;
        int documents = 0;
        /// Recipient records minus the sender's.
        int recipients = 0;
        /// Bytes of the documents added or updated in it.
        qint64 size = 0;
        /// Recipients other than the sender and not removed, and how many of them have read it.
        rounds::ReadBy readBy;
    };
    static Facts facts(const BXVersion& version, const QString& userId, const std::vector<BXVersionUser>& versionUsers,
                       const std::vector<BXVersionDocument>& versionDocuments);

    /// What an unread version tells its reader: the documents changed since the version the
    /// user last read before it, and that version. Nothing when the user has read none.
    struct SinceLastRead
    {
        int changed = 0;
        BXVersion lastRead;
    };
    static std::optional<SinceLastRead> sinceLastRead(const BXVersion& version, const std::vector<BXVersion>& versions,
                                                      const QString& userId,
                                                      const std::vector<BXVersionUser>& versionUsers,
                                                      const std::vector<BXVersionDocument>& versionDocuments);
    /// The line of an unread version: "N documents changed since the version you last read (date)".
    static QString sinceLastReadText(const MyApp& app, const SinceLastRead& since);
    /// "read by 3 of 5".
    static QString readByText(const MyApp& app, const rounds::ReadBy& readBy);

    /// The display text of a document's or recipient's status code.
    static QString statusKey(qint64 status);

    /// The context actions started from the panels get: the owner is `owner`, the hooks are
    /// bound to the workspace state.
    static ActionContext actionContext(const PanelContext& context, QWidget* owner);

    /// Opens the round report of the version against the sent version before it (none: nothing).
    std::function<void(BXVersion earlier, BXVersion later)> openRoundReport;

signals:
    /// The rows of a rebuild are shown, with the version details read for them.
    void versionsShown();

protected:
    [[nodiscard]] Query formQuery() const override;
    void rebuild(const QueryResult& result) override;

private:
    QCoro::Task<> loadDetails(std::vector<BXVersion> versions, quint64 generation);
    void showVersions();
    QCoro::Task<> openVersion(int index);
    void openMenu(int index, QPoint globalPos);
    void startSend(int index);
    /// Listens to the recipient records of the selected case (none while no case is selected).
    void followReceipts();
    /// The case a version belongs to: its own caseId, or the selected case for a record without one.
    [[nodiscard]] QString caseOf(const BXVersion& version) const;

    std::vector<BXVersion> m_versions;
    std::unique_ptr<LiveQuery> m_receipts;
    QString m_receiptsCaseId;
    bool m_receiptsAnswered = false;
    quint64 m_generation = 0;
    int m_readings = 0;
};

} // namespace bx
