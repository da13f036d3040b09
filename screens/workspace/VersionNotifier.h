#pragma once

#include "store/records/BXVersionUser.h"

#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

namespace bx {

class DBServices;
class LiveQuery;
class MyApp;
class PreferencesService;

/// Tells the signed-in user by a tray message of every version that arrives for him while the
/// workspace is open: "<sender> sent a new version of <case>"; a click on the message opens the
/// case (openCase). Versions the user wrote himself never do. On by default; the account screen
/// switches it per user, remembered in the preferences (isEnabled, setEnabled).
///
/// A version arrives when one of the user's recipient records turns unread: it follows the live
/// query "versionusers" where userId is the user and read is false, and takes the first answer
/// as what was there before. Owned by the workspace; the frame and the store service outlive it.
class VersionNotifier : public QObject
{
    Q_OBJECT
public:
    VersionNotifier(MyApp& app, DBServices& db, QObject* parent = nullptr);
    ~VersionNotifier() override;

    /// Follows the receipts of `userId` from now on (a new user starts afresh).
    void follow(const QString& userId);

    /// Opens the case of a clicked message; the window is shown and focused before.
    std::function<void(QString caseId)> openCase;

    static QString preferenceKey(const QString& userId);
    [[nodiscard]] static bool isEnabled(const PreferencesService& preferences, const QString& userId);
    static void setEnabled(PreferencesService& preferences, const QString& userId, bool enabled);

signals:
    /// A tray message was shown for the version.
    void notified(const QString& versionId);

private:
    void onAnswer(const QList<BXVersionUser>& unread);
    QCoro::Task<> notify(BXVersionUser record);

    MyApp& m_app;
    DBServices& m_db;
    QString m_userId;
    std::unique_ptr<LiveQuery> m_live;
    bool m_answered = false;
    QSet<QString> m_seen;
};

} // namespace bx
