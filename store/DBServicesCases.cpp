// Case operations of DBServices: creating, changing, unlocking, transferring, listing,
// measuring and deleting cases.
#include "DBServices.h"

#include "store/Clock.h"

#include "store/StorageLayout.h"
#include "store/cloud/DocumentStore.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

namespace bx {

namespace {

using Entry = DBServices::ContextEntry;

const QString CaseIdKey = QStringLiteral("caseId");

// Ownership is a matter of position: the first participant is the owner, so an empty list leaves a
// case without one. This builds the error and nothing more; the calling method adds its own place
// with at() and reports or returns it.
Error noParticipants(const QString& caseId)
{
    return Error(QStringLiteral("the case %1 has no participants, so no owner").arg(caseId), QStringLiteral("invalid-argument"));
}

} // namespace

QCoro::Task<std::optional<BXCase>> DBServices::newCase(QString name, QStringList participants)
{
    const QString prefix = QStringLiteral("newCase failed with Error: ");
    const FailureContext context{Entry::user(participants.value(0))};
    if (participants.isEmpty()) {
        reportFailure(context, prefix, noParticipants(QStringLiteral("(new)")).at(QStringLiteral("DBServices::newCase")));
        co_return std::nullopt;
    }
    QCoro::Task<Result<QString>> naming = store().newDocumentId(Cases);
    auto id = co_await naming;
    if (!id) {
        reportFailure(context, prefix, Error(id.error()).at(QStringLiteral("DBServices::newCase")));
        co_return std::nullopt;
    }
    BXCase record;
    record.caseId = *id;
    record.lastVersion = QStringLiteral("-");
    record.name = name;
    record.keywords = name.split(QLatin1Char(' '));
    record.created = m_clock.now();
    record.updated = m_clock.now();
    record.open = true;
    record.locked = false;
    record.lockOwner = QStringLiteral("-");
    record.participants = participants;
    QCoro::Task<Status> writing = store().set(Cases, record.caseId, record.toJson());
    auto written = co_await writing;
    if (!written) {
        reportFailure(context, prefix, Error(written.error()).at(QStringLiteral("DBServices::newCase")));
        co_return std::nullopt;
    }
    co_return record;
}

// Sends name, open and participants; the other fields of theCase are not part of the write. The
// participants go out exactly as the caller holds them, whereas changeOwnership rearranges the
// stored list so that entries added meanwhile survive. A failure is both reported and returned, so
// a caller must not report it again.
QCoro::Task<Status> DBServices::storeCaseUpdate(BXCase theCase)
{
    Status outcome;
    if (theCase.participants.isEmpty()) {
        outcome = noParticipants(theCase.caseId);
    } else {
        QCoro::Task<Status> updating = store().update(Cases, theCase.caseId,
                                                      Document{{QStringLiteral("name"), theCase.name},
                                                               {QStringLiteral("open"), theCase.open},
                                                               {QStringLiteral("participants"),
                                                                Value::textList(theCase.participants)}});
        outcome = co_await updating;
    }
    // The refusal of an empty list and a failed store call meet here, so either is reported once
    // and in the same form. renameCase and setCaseOpen use the same prefix with their own places;
    // changeOwnership uses both this prefix and this place.
    if (!outcome) {
        const Error error = Error(outcome.error()).at(QStringLiteral("DBServices::updateCase"));
        reportFailure({Entry::key(CaseIdKey, theCase.caseId)}, QStringLiteral("updateCaseName failed with Error: "), error);
        co_return error;
    }
    co_return Status{};
}

QCoro::Task<> DBServices::updateCase(BXCase theCase)
{
    QCoro::Task<Status> updating = storeCaseUpdate(std::move(theCase));
    // The failure is reported; callers of updateCase get no result.
    (void)co_await updating;
}

// Sends the name alone, so the caller needs no full record and cannot overwrite open or
// participants with values it read earlier.
QCoro::Task<> DBServices::renameCase(QString caseId, QString name)
{
    QCoro::Task<Status> updating = store().update(Cases, caseId, Document{{QStringLiteral("name"), name}});
    const Status outcome = co_await updating;
    if (!outcome)
        reportFailure({Entry::key(CaseIdKey, caseId)}, QStringLiteral("updateCaseName failed with Error: "),
                      Error(outcome.error()).at(QStringLiteral("DBServices::renameCase")));
}

// userSearchQuery filters on the stored open flag, so this moves the case from one kind of search
// result to the other.
QCoro::Task<> DBServices::setCaseOpen(QString caseId, bool open)
{
    QCoro::Task<Status> updating = store().update(Cases, caseId, Document{{QStringLiteral("open"), open}});
    const Status outcome = co_await updating;
    if (!outcome)
        reportFailure({Entry::key(CaseIdKey, caseId)}, QStringLiteral("updateCaseName failed with Error: "),
                      Error(outcome.error()).at(QStringLiteral("DBServices::setCaseOpen")));
}

// Unlike renameCase and setCaseOpen, this reports nothing: the error goes back with its place
// added, and telling the user or the log is left to the caller.
QCoro::Task<Status> DBServices::unlockCase(QString caseId)
{
    QCoro::Task<Status> updating = store().update(Cases, caseId, Document{{QStringLiteral("locked"), false}});
    Status outcome = co_await updating;
    if (!outcome)
        co_return Error(outcome.error()).at(QStringLiteral("DBServices::unlockCase"));
    co_return Status{};
}

// Works through the versions, then the case record, then the local folder. The steps are not one
// transaction: what is deleted stays deleted when a later step fails. Because the record goes
// after the versions, a failed listing leaves the case in the store and the call can be repeated.
QCoro::Task<> DBServices::deleteCase(QString caseId, QString appDirectory)
{
    auto fail = [this, caseId](const Error& error) {
        reportFailure({Entry::key(CaseIdKey, caseId)}, QStringLiteral("deleteCase failed with Error: "),
                      Error(error).at(QStringLiteral("DBServices::deleteCase")));
    };
    // The folder is checked before anything is deleted, so a bad id deletes nothing at all.
    auto folder = StorageLayout::caseFolder(appDirectory, caseId);
    if (!folder) {
        fail(folder.error());
        co_return;
    }
    // versionsOfCase returns a Result, so a failed read can be told from a case without versions.
    // A plain list could not show that difference, and the code below depends on it.
    QCoro::Task<Result<std::vector<BXVersion>>> listing = versionsOfCase(caseId);
    auto versions = co_await listing;
    if (!versions) {
        // Going on would delete the case and leave its versions behind.
        fail(versions.error());
        co_return;
    }
    for (const BXVersion& version : *versions) {
        // Each deleteVersion reports its own failure; the others still go.
        QCoro::Task<> deleting = deleteVersion(caseId, version, appDirectory);
        co_await deleting;
    }
    // The record goes before the files. If the store refuses, the local folder is still complete;
    // if clearing the folder fails afterwards, the case is already gone from the store and the
    // files are what remains.
    QCoro::Task<Status> removing = store().remove(Cases, caseId);
    auto removed = co_await removing;
    if (!removed) {
        fail(removed.error());
        co_return;
    }
    const QString root = appDirectory;
    const QString path = *folder;
    // Removing a folder can block for long, so it runs on Qt's global thread pool while the event
    // loop goes on. The lambda holds its own copies of both paths and shares no variable with the
    // coroutine.
    QFuture<Status> clearing = QtConcurrent::run([root, path] { return StorageLayout::removeFolder(root, path); });
    Status cleared = co_await clearing;
    if (!cleared)
        fail(cleared.error());
}

namespace {

/// The participants after a transfer to `newId`: the new owner first, the old owner in the
/// new owner's last place among the others, or at the end.
QStringList transferred(QStringList participants, const QString& newId)
{
    // The list must not be empty, because front() would then be undefined; both calls in
    // changeOwnership check this first. With A as owner, [A, B, C] passed to C gives [C, B, A],
    // and passed to D gives [D, B, C, A].
    const QString oldId = participants.front();
    const qsizetype found = participants.lastIndexOf(newId);
    // An absent user gives -1 and takes the append branch. Index 0 would mean that newId is the
    // owner already, which both calls rule out beforehand.
    if (found >= 1)
        participants[found] = oldId;
    else
        participants.append(oldId);
    participants[0] = newId;
    return participants;
}

} // namespace

// Runs in three stages: the caller's record, the stored case, then the versions the old owner
// takes part in, whose recipient records are copied for the new owner. An error from a later stage
// does not undo an earlier one.
QCoro::Task<Status> DBServices::changeOwnership(BXCase& theCase, BXUser newOwner)
{
    // Everything that changes the caller's record happens before the first suspension.
    const QString newId = newOwner.userId;
    if (newId.isEmpty())
        co_return Error(QStringLiteral("the new owner has no user id"), QStringLiteral("invalid-argument"))
            .at(QStringLiteral("DBServices::changeOwnership"));
    if (theCase.participants.isEmpty())
        co_return noParticipants(theCase.caseId).at(QStringLiteral("DBServices::changeOwnership"));
    // A transfer to the owner would only put a second copy of the owner into the list.
    if (theCase.participants.front() == newId)
        co_return Status{};
    // The caller sees the new order at once, and it stays in the caller's record even if the store
    // write below fails.
    theCase.participants = transferred(theCase.participants, newId);
    // theCase is a reference into the caller and may be gone or changed after a wait, so the code
    // below works with this copy and does not touch theCase again.
    const QString caseId = theCase.caseId;

    // The stored list is rearranged as it stands when written, not as the caller's record shows
    // it: participants added since the caller read the case stay. The old owner is the stored
    // owner.
    QString oldId;
    // The lambda answers with the fields to write, or with an empty optional when nothing is to
    // change. It also fills oldId, which the version stage needs, so oldId has no meaning until
    // this task has been awaited without an error.
    QCoro::Task<Result<std::optional<Document>>> storing =
        changeDocument(Cases, caseId, [&oldId, &newId, &caseId](const Document& current) -> Result<std::optional<Document>> {
            auto stored = BXCase::fromJson(current);
            if (!stored)
                return stored.error();
            if (stored->participants.isEmpty())
                return noParticipants(caseId);
            oldId = stored->participants.front();
            if (oldId == newId)
                return std::optional<Document>();
            return std::optional<Document>(Document{
                {QStringLiteral("participants"), Value::textList(transferred(stored->participants, newId))}});
        });
    auto stored = co_await storing;
    if (!stored) {
        const Error error = Error(stored.error()).at(QStringLiteral("DBServices::updateCase"));
        reportFailure({Entry::key(CaseIdKey, caseId)}, QStringLiteral("updateCaseName failed with Error: "), error);
        co_return Error(error).at(QStringLiteral("DBServices::changeOwnership"));
    }
    // Empty means the stored case already had the new owner in first place, for instance through
    // another transfer. oldId then equals newId, so there is no former owner whose versions could
    // be passed on.
    if (!*stored)
        co_return Status{};

    // The stored case has its new owner by now. An error from here on says that the versions were
    // not all handled, not that the transfer was refused.
    QCoro::Task<Result<std::vector<BXVersion>>> listing = versionsOfCase(caseId);
    auto versions = co_await listing;
    if (!versions)
        co_return Error(versions.error()).at(QStringLiteral("DBServices::changeOwnership"));
    for (const BXVersion& version : *versions) {
        // With A as old and C as new owner, a version with [A, B] qualifies, while [B] and [A, C]
        // are passed over. Testing the listed copy first spares a store change for versions that
        // plainly do not qualify.
        if (!version.participants.contains(oldId) || version.participants.contains(newId))
            continue;
        // Decided again on the stored version: only the transfer that adds the new owner gives
        // the records, so two transfers at once give them once.
        const QString versionId = version.versionId;
        QCoro::Task<Result<std::optional<Document>>> updating = changeDocument(
            Versions, versionId, [&oldId, &newId](const Document& current) -> Result<std::optional<Document>> {
                auto stored = BXVersion::fromJson(current);
                if (!stored)
                    return stored.error();
                if (!stored->participants.contains(oldId) || stored->participants.contains(newId))
                    return std::optional<Document>();
                // The order is not rearranged as it is for the case: the new owner goes to the end
                // and the old one keeps its place, so [A, B] becomes [A, B, C].
                stored->participants.append(newId);
                return std::optional<Document>(
                    Document{{QStringLiteral("participants"), Value::textList(stored->participants)}});
            });
        auto updated = co_await updating;
        if (!updated) {
            const Error error = Error(updated.error()).at(QStringLiteral("DBServices::updateVersion"));
            reportFailure({Entry::key(QStringLiteral("versionId"), versionId)},
                          QStringLiteral("updateVersion failed with Error: "), error);
            co_return Error(error).at(QStringLiteral("DBServices::changeOwnership"));
        }
        if (!*updated)
            continue;
        QCoro::Task<Result<std::vector<BXVersionUser>>> reading = recipientsOfVersion(versionId);
        auto recipients = co_await reading;
        // recipientsOfVersion and storeVersionUser have already reported their failures, so here
        // the error is just passed on with this method's place.
        if (!recipients)
            co_return Error(recipients.error()).at(QStringLiteral("DBServices::changeOwnership"));
        for (const BXVersionUser& recipient : *recipients) {
            if (recipient.userId != oldId)
                continue;
            // The old owner's status is carried over, but the copy is neither sender nor read, so
            // getListOfunreadCases lists it for the new owner unless that status is Removed. Two
            // records of the old owner give two for the new one.
            QCoro::Task<Status> adding =
                storeVersionUser(newId, caseId, versionId, false, recipient.status, false);
            Status added = co_await adding;
            if (!added)
                co_return Error(added.error()).at(QStringLiteral("DBServices::changeOwnership"));
        }
    }
    co_return Status{};
}

QCoro::Task<std::vector<BXCase>> DBServices::findManyCasesOwnedByUser(QString userId)
{
    QCoro::Task<std::pair<std::vector<BXCase>, bool>> listing = casesOwnedBy(userId);
    auto owned = co_await listing;
    co_return std::move(owned.first);
}

QCoro::Task<std::pair<std::vector<BXCase>, bool>> DBServices::casesOwnedBy(QString userId)
{
    const FailureContext context{Entry::user(userId)};
    const QString prefix = QStringLiteral("findManyCasesOwnedByUser failed with Error: ");
    const Query query{Cases, {Condition::contains(QStringLiteral("participants"), userId)}, {}};
    const QString where = QStringLiteral("listing %1").arg(query.collection);
    // listRecords, step by step, to tell whether anything was reported.
    QCoro::Task<Result<QueryResult>> querying = store().query(query);
    auto found = co_await querying;
    if (!found) {
        reportFailure(context, prefix, Error(found.error()).at(where));
        co_return std::pair(std::vector<BXCase>{}, false);
    }
    bool clean = true;
    std::vector<BXCase> cases;
    cases.reserve(found->size());
    for (const DocumentSnapshot& snapshot : *found) {
        auto record = BXCase::fromJson(documentOf(snapshot));
        if (!record) {
            reportFailure(context, prefix,
                          Error(record.error()).at(QStringLiteral("reading %1/%2").arg(query.collection, snapshot.id)).at(where));
            clean = false;
            continue;
        }
        cases.push_back(std::move(*record));
    }
    std::vector<BXCase> owned;
    for (BXCase& c : cases) {
        if (c.participants.isEmpty()) {
            reportFailure(context, prefix, noParticipants(c.caseId).at(QStringLiteral("DBServices::findManyCasesOwnedByUser")));
            co_return std::pair(std::vector<BXCase>{}, false);
        }
        if (c.participants.front() == userId)
            owned.push_back(std::move(c));
    }
    co_return std::pair(std::move(owned), clean);
}

// Adds up the version sizes one after another, so 300 and 200 give 500. getUserInfo takes its
// figures from here when its faster case-wide read finds something irregular, so a change in what
// counts as size must be made in both places.
QCoro::Task<CaseInfo> DBServices::getCaseInfo(QString caseId)
{
    QCoro::Task<std::vector<BXVersion>> listing = findManyVersionsBycaseId(caseId);
    const std::vector<BXVersion> versions = co_await listing;
    CaseInfo info;
    for (const BXVersion& version : versions) {
        QCoro::Task<VersionInfo> measuring = getVersionInfo(version);
        const VersionInfo measured = co_await measuring;
        info.size += measured.size;
    }
    co_return info;
}

} // namespace bx
