/*
 * Follows one live query for a user's unread recipient records and turns newly appearing ones into
 * tray messages. follow resets the bookkeeping and starts the query; its answers go through
 * onAnswer, which compares record ids with the previous answer and starts a detached notify for
 * the new ones. notify then reads the version and its case from the store, so it may still be
 * running after the user has changed or the notifier is gone, and checks for both before it shows
 * anything.
 */
#include "VersionNotifier.h"

#include "app/CrashHooks.h"
#include "app/MyApp.h"
#include "app/platform/Platform.h"
#include "app/platform/PreferencesService.h"
#include "app/platform/TrayService.h"
#include "app/platform/WindowService.h"
#include "store/DBServices.h"
#include "store/cloud/LiveQuery.h"

#include <QPointer>

namespace bx {

VersionNotifier::VersionNotifier(MyApp& app, DBServices& db, QObject* parent) : QObject(parent), m_app(app), m_db(db) {}

VersionNotifier::~VersionNotifier() = default;

QString VersionNotifier::preferenceKey(const QString& userId)
{
    return QStringLiteral("notifications/") + userId;
}

bool VersionNotifier::isEnabled(const PreferencesService& preferences, const QString& userId)
{
    // A missing entry reads as "on", and so does any stored text other than "off".
    return preferences.readText(preferenceKey(userId)).value_or(QStringLiteral("on")) != QLatin1String("off");
}

void VersionNotifier::setEnabled(PreferencesService& preferences, const QString& userId, bool enabled)
{
    preferences.writeText(preferenceKey(userId), enabled ? QStringLiteral("on") : QStringLiteral("off"));
}

void VersionNotifier::follow(const QString& userId)
{
    // Repeating the call for the same user keeps the running query; a restart would take its next
    // answer as the first and swallow what arrived meanwhile.
    if (userId == m_userId && m_live)
        return;
    m_userId = userId;
    m_answered = false;
    m_seen.clear();
    m_live = m_db.store().listen(Query{DBServices::VersionUsers, {}, std::nullopt}
                                     .where(Condition::equals(QStringLiteral("userId"), userId))
                                     .where(Condition::equals(QStringLiteral("read"), false)));
    connect(m_live.get(), &LiveQuery::changed, this, [this](const QueryResult& result) {
        QList<BXVersionUser> unread;
        for (const DocumentSnapshot& snapshot : result) {
            auto record = BXVersionUser::fromJson(snapshot.data.value_or(Document{}));
            if (record && !record->sender && record->status != RecipientStatus::Removed)
                unread.append(*record);
        }
        onAnswer(unread);
    });
}

void VersionNotifier::onAnswer(const QList<BXVersionUser>& unread)
{
    // With a first answer {A, B} nothing is shown; {A, B, C} next notifies C alone; {A, C} then
    // drops B from m_seen, so B notifies if it returns.
    const bool first = !std::exchange(m_answered, true);
    QSet<QString> now;
    for (const BXVersionUser& r : unread) {
        now.insert(r.id);
        if (!first && !m_seen.contains(r.id))
            startDetached(notify(r), QStringLiteral("VersionNotifier::notify"));
    }
    // A receipt read and made unread again (the next send of a draft) counts as new again.
    m_seen = now;
}

QCoro::Task<> VersionNotifier::notify(BXVersionUser record)
{
    QPointer<VersionNotifier> self(this);
    const QString userId = m_userId;
    QCoro::Task<Result<BXVersion>> readingVersion = m_db.findRecord<BXVersion>(DBServices::Versions, record.versionId);
    const Result<BXVersion> version = co_await readingVersion;
    if (!self || !version || version->draft)
        co_return;
    // Never for a version of one's own.
    if (!version->participants.isEmpty() && version->participants.front() == userId)
        co_return;
    QCoro::Task<Result<BXCase>> readingCase = m_db.findRecord<BXCase>(DBServices::Cases, record.caseId);
    const Result<BXCase> theCase = co_await readingCase;
    // The user may have changed during the two reads, and a message for the former one must not
    // appear.
    if (!self || !theCase || userId != m_userId)
        co_return;
    const Platform& platform = m_app.platform();
    if (!isEnabled(platform.preferences(), userId))
        co_return;
    const QString text = m_app.translate(u"newVersionArrived")
                             .replace(QStringLiteral("{0}"), version->name)
                             .replace(QStringLiteral("{1}"), theCase->name);
    const QString caseId = record.caseId;
    // The click can come long after this coroutine ended, so the callback keeps its own copy of
    // the id and a guarded pointer.
    platform.tray().showMessage(m_app.translate(u"newVersionTitle"), text, [self, caseId] {
        if (!self)
            return;
        const Platform& shown = self->m_app.platform();
        shown.window().show();
        shown.window().focus();
        if (self->openCase)
            self->openCase(caseId);
    });
    emit notified(record.versionId);
}

} // namespace bx
