/*
 * Works out who should be reminded of a version and words the mail to them. The plan checks its
 * arguments first, then reads the version, the case and the recipient records in turn, and stops
 * at the first refusal or failed read. The subject and body are made from a finished plan without
 * touching the store. The limit of one reminder a day is not applied here; only its error is
 * worded here.
 */
#include "Reminders.h"

#include "store/cloud/DocumentStore.h"
#include "store/records/BXCase.h"
#include "store/records/BXVersion.h"
#include "store/records/BXVersionUser.h"

namespace bx::reminders {

namespace {

const QString Versions = QStringLiteral("versions");
const QString Cases = QStringLiteral("cases");
const QString VersionUsers = QStringLiteral("versionusers");

/// A peer's text inside a one-line header or a line of the mail: line breaks become blanks.
QString oneLine(QString text)
{
    // The pair goes first, so that "a\r\nb" becomes "a b"; replacing the single characters first
    // would leave two blanks.
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text.trimmed();
}

/// The record `id` of `collection`; "not-found" with `missing` when there is none.
template <typename Record>
QCoro::Task<Result<Record>> readRecord(DocumentStore& store, QString collection, QString id, QString missing)
{
    QCoro::Task<Result<DocumentSnapshot>> reading = store.get(collection, id);
    const Result<DocumentSnapshot> snapshot = co_await reading;
    if (!snapshot)
        co_return snapshot.error();
    // A failed read has already returned the store's own error, so "not-found" means that the
    // store answered and has no such document.
    if (!snapshot->exists())
        co_return Error(missing, QStringLiteral("not-found"));
    co_return Record::fromJson(*snapshot->data);
}

QString sentAt(const ReminderPlan& plan)
{
    // The time is converted before it is labelled: 00:30 at UTC+2 is shown as 22:30 UTC of the day
    // before.
    return plan.published.toUtc().toString(QStringLiteral("dd/MM/yyyy, HH:mm")) + QStringLiteral(" UTC");
}

} // namespace

// The ids are taken by value and so survive each suspension of the coroutine; the store is a
// reference and must outlive the task.
QCoro::Task<Result<ReminderPlan>> plan(DocumentStore& store, QString callerUid, QString versionId)
{
    if (callerUid.isEmpty())
        co_return Error(QStringLiteral("sign in first"), QStringLiteral("unauthenticated"));
    if (versionId.isEmpty() || versionId.contains(QLatin1Char('/')))
        co_return Error(QStringLiteral("a reminder needs the id of a version"), QStringLiteral("invalid-argument"));
    QCoro::Task<Result<BXVersion>> readingVersion =
        readRecord<BXVersion>(store, Versions, versionId, QStringLiteral("no such version"));
    const Result<BXVersion> version = co_await readingVersion;
    if (!version)
        co_return version.error();
    // The first participant counts as the author. The test for an empty list must come first, as
    // front() needs an element.
    if (version->participants.isEmpty() || version->participants.front() != callerUid)
        co_return Error(QStringLiteral("only the author of a version may send reminders about it"),
                        QStringLiteral("permission-denied"));
    // Comes after the author check, so anyone else gets "permission-denied" whether or not the
    // version is a draft.
    if (version->draft)
        co_return Error(QStringLiteral("a draft has not been sent to anybody yet"), QStringLiteral("failed-precondition"));

    QCoro::Task<Result<BXCase>> readingCase =
        readRecord<BXCase>(store, Cases, version->caseId, QStringLiteral("the case of the version does not exist"));
    const Result<BXCase> theCase = co_await readingCase;
    if (!theCase)
        co_return theCase.error();

    QCoro::Task<Result<QueryResult>> listing = store.query(
        Query{VersionUsers, {Condition::equals(QStringLiteral("versionId"), versionId)}, std::nullopt});
    const Result<QueryResult> records = co_await listing;
    if (!records)
        co_return records.error();
    // The names are flattened once here, since the subject goes into a one-line header that a line
    // break would cut short.
    ReminderPlan planned{versionId, oneLine(theCase->name), oneLine(version->name), version->published, {}};
    for (const DocumentSnapshot& snapshot : *records) {
        const Result<BXVersionUser> r = BXVersionUser::fromJson(snapshot.data.value_or(Document{}));
        if (!r)
            continue; // a record a peer wrote wrongly names nobody to mail
        // The caller is left out by id as well, in case their own record is not marked as the
        // sender's.
        if (r->sender || r->read || r->status == RecipientStatus::Removed || r->userId == callerUid)
            continue;
        // Several records may name the same user, who still gets one mail: unread records for A, B
        // and A give the recipients A and B.
        if (!planned.recipients.contains(r->userId))
            planned.recipients.append(r->userId);
    }
    if (planned.recipients.isEmpty())
        co_return Error(QStringLiteral("Every recipient has read this version; nobody needs a reminder."),
                        QStringLiteral("nothing-to-remind"));
    co_return planned;
}

Error tooSoon()
{
    return Error(QStringLiteral("A reminder about this version was sent less than 24 hours ago; "
                                "each recipient gets at most one reminder per version a day."),
                 QStringLiteral("reminder-too-soon"));
}

QString subject(const ReminderPlan& plan)
{
    // Both values go into one arg call, which replaces the markers in a single pass; with chained
    // calls a "%2" inside the sender's name would be filled in as well.
    return QStringLiteral("Reminder: %1 is waiting for you to read \"%2\"").arg(plan.sender, plan.caseName);
}

QString body(const ReminderPlan& plan, const QString& recipientEmail)
{
    // The sender appears twice through the same %1, and the single arg call again leaves percent
    // signs in the names as they are.
    return QStringLiteral("Hello,\n\n"
                          "%1 reminds %2 of a version in Brixel that has not been read yet.\n\n"
                          "    Case:    %3\n"
                          "    Version: sent by %1 on %4\n\n"
                          "Open Brixel and select the case to read it.\n")
        .arg(plan.sender, recipientEmail, plan.caseName, sentAt(plan));
}

} // namespace bx::reminders
