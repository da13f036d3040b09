#pragma once

#include "lib/base/Result.h"
#include "store/Timestamp.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

namespace bx {

class DocumentStore;

/// What a reminder about a sent version says and to whom it goes, worked out by the back end
/// from the stored records (never from what a client claims). It names the case, the version
/// (by its author and sending time) and the sender, and never a document.
struct ReminderPlan
{
    QString versionId;
    QString caseName;
    /// Display name of the version's author, who asks for the reminder.
    QString sender;
    Timestamp published;
    /// User ids of the recipients who have not read the version (not removed, not the sender).
    QStringList recipients;
};

namespace reminders {

/// At most one reminder per recipient and version in this time.
inline constexpr qint64 IntervalMicros = 24LL * 60 * 60 * 1000 * 1000;

/// Reads the version, its case and its recipient records from `store` and plans the reminder
/// `callerUid` asks for. Refused with "permission-denied" unless the caller is the version's
/// author (element 0 of its participants), "failed-precondition" for a draft,
/// "nothing-to-remind" when every recipient has read it, "not-found" for an unknown version.
QCoro::Task<Result<ReminderPlan>> plan(DocumentStore& store, QString callerUid, QString versionId);

/// The refusal when every recipient still unread was reminded less than IntervalMicros ago.
Error tooSoon();

/// The mail's subject and text (plain text, one line for the subject).
QString subject(const ReminderPlan& plan);
QString body(const ReminderPlan& plan, const QString& recipientEmail);

} // namespace reminders

} // namespace bx
