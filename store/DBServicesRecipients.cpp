// Recipient operations of DBServices: recipient records, read receipts, the unread list and
// the tray icon that shows it.
#include "DBServices.h"

#include "store/Clock.h"

#include "store/cloud/CloudApp.h"
#include "store/cloud/CloudAuth.h"
#include "store/cloud/DocumentStore.h"

namespace bx {

namespace {

using Entry = DBServices::ContextEntry;

} // namespace

// Selects on versionId alone, so recipients marked as removed are in the list too. A failed
// listing is reported here and still returned as an error, which lets a caller tell it from a
// version without recipients.
QCoro::Task<Result<std::vector<BXVersionUser>>> DBServices::recipientsOfVersion(QString versionId)
{
    QCoro::Task<Result<std::vector<BXVersionUser>>> listing = fetchRecords<BXVersionUser>(
        Query{VersionUsers, {Condition::equals(QStringLiteral("versionId"), versionId)}, {}});
    auto recipients = co_await listing;
    if (!recipients)
        reportFailure({Entry::key(QStringLiteral("VersionId"), versionId)},
                      QStringLiteral("findManyVersionUsersByVersion failed with Error: "),
                      Error(recipients.error()).at(QStringLiteral("DBServices::findManyVersionUsersByVersion")));
    co_return recipients;
}

// Flattens the result of recipientsOfVersion: an empty vector means either no recipients or a
// failed listing. Callers that must know which should await recipientsOfVersion instead.
QCoro::Task<std::vector<BXVersionUser>> DBServices::findManyVersionUsersByVersion(QString versionId)
{
    QCoro::Task<Result<std::vector<BXVersionUser>>> listing = recipientsOfVersion(versionId);
    auto recipients = co_await listing;
    co_return recipients ? std::move(*recipients) : std::vector<BXVersionUser>{};
}

// Checks the ids, obtains a document id, then writes the record. Each failure on the way is
// reported once, here, and also returned, so callers need not report it again.
QCoro::Task<Status> DBServices::storeVersionUser(QString userId, QString caseId, QString versionId, bool sender,
                                                 qint64 status, bool read)
{
    // Reports and returns in one step for use in co_return. The place added with at() goes into
    // the report only; the caller gets a copy of the error as it was passed in.
    auto fail = [this, userId, caseId, versionId](const Error& error) {
        reportFailure({Entry::user(userId), Entry::key(QStringLiteral("caseId"), caseId),
                       Entry::key(QStringLiteral("versionId"), versionId)},
                      QStringLiteral("newVersionUser failed with Error: "),
                      Error(error).at(QStringLiteral("DBServices::newVersionUser")));
        return Error(error);
    };
    // Checked before the store is asked for anything, so a refused call leaves no trace there. The
    // Sender ID of the message is userId, whatever the sender flag says; caseId is stored as
    // given.
    if (userId.isEmpty() || versionId.isEmpty())
        co_return fail(Error(QStringLiteral("Sender ID or Version ID cannot be empty"), QStringLiteral("invalid-argument")));
    QCoro::Task<Result<QString>> naming = store().newDocumentId(VersionUsers);
    auto id = co_await naming;
    if (!id)
        co_return fail(id.error());
    BXVersionUser record;
    record.id = *id;
    record.userId = userId;
    record.caseId = caseId;
    record.versionId = versionId;
    record.sender = sender;
    // Holds the creation time at first; versionRead later overwrites it with the time of reading.
    record.received = m_clock.now();
    record.read = read;
    record.status = status;
    // Keeps the starting status for a later undo. A record created with status 2 has 2 in both
    // fields; deleteVersionUser changes only status, and undeleteVersionUser writes the 2 back
    // from orgStatus.
    record.orgStatus = status;
    QCoro::Task<Status> writing = store().set(VersionUsers, record.id, record.toJson());
    auto written = co_await writing;
    if (!written)
        co_return fail(written.error());
    co_return Status{};
}

QCoro::Task<> DBServices::newVersionUser(QString userId, QString caseId, QString versionId, bool sender, qint64 status,
                                         bool read)
{
    QCoro::Task<Status> writing = storeVersionUser(std::move(userId), std::move(caseId), std::move(versionId), sender, status, read);
    // The failure is reported; callers of newVersionUser get no result.
    (void)co_await writing;
}

// Does the same write as newVersionUser, but counts itself in m_detachedTasks for as long as the
// write is pending.
QCoro::Task<> DBServices::startVersionUser(QString userId, QString caseId, QString versionId, bool sender,
                                           qint64 status, bool read)
{
    // A QCoro task runs at once up to its first suspension, so the count is already raised when
    // the call returns to its caller.
    ++m_detachedTasks;
    QCoro::Task<Status> writing = storeVersionUser(std::move(userId), std::move(caseId), std::move(versionId), sender, status, read);
    (void)co_await writing;
    // Reached after a failed write too, because storeVersionUser hands errors back as a Status. An
    // early return added above this line would leave the count raised.
    --m_detachedTasks;
}

// Removal is only a mark: the document stays in the collection with its status set to Removed, so
// it can be restored.
QCoro::Task<> DBServices::deleteVersionUser(BXVersionUser record)
{
    QCoro::Task<Status> updating =
        store().update(VersionUsers, record.id, Document{{QStringLiteral("status"), RecipientStatus::Removed}});
    auto updated = co_await updating;
    if (!updated)
        reportFailure({Entry::user(record.id)}, QStringLiteral("deleteVersionUser failed with Error: "),
                      Error(updated.error()).at(QStringLiteral("DBServices::deleteVersionUser")));
}

// The restored status comes from the record passed in, not from the store, so the caller's copy
// must carry the right orgStatus.
QCoro::Task<> DBServices::undeleteVersionUser(BXVersionUser record)
{
    QCoro::Task<Status> updating =
        store().update(VersionUsers, record.id, Document{{QStringLiteral("status"), record.orgStatus}});
    auto updated = co_await updating;
    if (!updated)
        reportFailure({Entry::user(record.id)}, QStringLiteral("UundeleteVersionUser failed with Error: "),
                      Error(updated.error()).at(QStringLiteral("DBServices::undeleteVersionUser")));
}

// Sets the flag and the time in one update. Calling it again for a record already read moves
// received forward.
QCoro::Task<> DBServices::versionRead(BXVersionUser record)
{
    QCoro::Task<Status> updating = store().update(
        VersionUsers, record.id, Document{{QStringLiteral("read"), true}, {QStringLiteral("received"), m_clock.now()}});
    auto updated = co_await updating;
    if (!updated)
        reportFailure({Entry::user(record.id)}, QStringLiteral("versionRead failed with Error: "),
                      Error(updated.error()).at(QStringLiteral("DBServices::versionRead")));
}

// Gives one entry per unread record, without removing duplicates: two unread versions of case A
// and one of case B yield A twice and B once.
QCoro::Task<QStringList> DBServices::getListOfunreadCases(QString userId)
{
    QCoro::Task<std::vector<BXVersionUser>> listing = listRecords<BXVersionUser>(
        Query{VersionUsers,
              {Condition::equals(QStringLiteral("userId"), userId), Condition::equals(QStringLiteral("read"), false)},
              {}},
        {Entry::user(userId)}, QStringLiteral("getListOfunreadCases failed with Error: "));
    const std::vector<BXVersionUser> unread = co_await listing;
    QStringList caseIds;
    // Removing a recipient does not touch read, so a record removed before it was read still
    // matches the query and has to be dropped here.
    for (const BXVersionUser& record : unread)
        if (record.status != RecipientStatus::Removed)
            caseIds.append(record.caseId);
    co_return caseIds;
}

// Returns the service's answer unchanged, refusals included, so the caller can act on the error
// code; only other errors are reported as well.
QCoro::Task<Result<int>> DBServices::remindRecipients(QString versionId)
{
    QCoro::Task<Result<int>> mailing = m_app.auth().sendReminders(versionId);
    Result<int> mailed = co_await mailing;
    // A refusal the author is told about is no failure of the service.
    if (!mailed && !isReminderRefusal(mailed.error()))
        reportFailure({Entry::key(QStringLiteral("versionId"), versionId)},
                      QStringLiteral("remindRecipients failed with Error: "),
                      Error(mailed.error()).at(QStringLiteral("DBServices::remindRecipients")));
    co_return mailed;
}

// Goes by the exact error code. A further kind of refusal has to be added here, or
// remindRecipients will report it as a failure.
bool DBServices::isReminderRefusal(const Error& error)
{
    return error.code == QLatin1String("reminder-too-soon") || error.code == QLatin1String("nothing-to-remind");
}

} // namespace bx
