#pragma once

#include "lib/base/Result.h"
#include "store/cloud/DocumentStore.h"
#include "store/cloud/Query.h"
#include "store/records/BRixel.h"
#include "store/records/BXCase.h"
#include "store/records/BXUser.h"
#include "store/records/BXVersion.h"
#include "store/records/BXVersionDocument.h"
#include "store/records/BXVersionUser.h"
#include "store/records/ComputedRecords.h"

#include <QByteArray>
#include <QCoroTask>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>


namespace bx {

class CloudApp;
class Clock;
class DocumentStore;
class CrashReports;
struct KeptReads;

/// What the version panel shows of a list of versions: the users named by their recipient
/// records (each once, in order of first mention), then the recipient and document records of
/// all those versions, version by version.
struct VersionDetails
{
    std::vector<BXUser> users;
    std::vector<BXVersionUser> recipients;
    std::vector<BXVersionDocument> documents;

    bool operator==(const VersionDetails&) const = default;
};

/// The gateway between the layers above and the cloud's document store: every read and write of
/// cases, versions, recipients and users. The documents of versions (intake, packages, sending,
/// downloading) are DocumentServices', which works through this service.
///
/// Failure convention: an operation with its own failure handling never throws and never
/// shows anything. When something inside it fails it sets its crash-report context (custom
/// keys and/or the user identifier, in a fixed order), logs one line "<prefix><error>, <trace>"
/// and returns its neutral value (nothing, false, an empty list); the screen decides what to
/// show.
///
/// Coroutine rules of this code base: GCC 12 may destroy temporaries of a co_await expression
/// twice, so a task is made into a named local first and then awaited; and QCoro moves from
/// the operand of `co_return`, so a member or other lasting object is returned as a copy
/// (`co_return Error(m_error);`), never by name.
///
/// The application frame holds the process's instance (MyApp::services()); tests make their
/// own on a cloud of their own. Besides the app and the clock it holds only the count of tasks it
/// started without waiting; an instance must outlive them (detachedTasksRunning()).
///
/// Paths: operations that touch local folders take the application folder (absolute) as a
/// parameter and check every id before it becomes part of a path (StorageLayout), so nothing
/// outside that folder is read or deleted.
class DBServices
{
public:
    /// `clock` gives every time the operations write; both outlive the service.
    DBServices(CloudApp& app, const Clock& clock);
    ~DBServices();
    DBServices(const DBServices&) = delete;
    DBServices& operator=(const DBServices&) = delete;

    [[nodiscard]] CloudApp& app() const { return m_app; }
    [[nodiscard]] const Clock& clock() const { return m_clock; }
    [[nodiscard]] DocumentStore& store() const;
    [[nodiscard]] CrashReports& crashReports() const;

    /// The document as stored: a snapshot with its map, or without data when no document has
    /// that id. Nothing on failure.
    QCoro::Task<std::optional<DocumentSnapshot>> findOneById(QString collection, QString id);
    /// The global record (first document of "brixel"), or nothing when there is none or on failure.
    QCoro::Task<std::optional<BRixel>> readGlobalTable();

    /// Bytes scaled for display; see FileSize.
    static FileSize convertSize(qint64 bytes);
    /// "1.5 MB": one digit after the point, a blank and the unit.
    static QString formatSize(const FileSize& size);

    /// One entry of the crash-report context set before a failure's log line.
    struct ContextEntry
    {
        enum class Kind { Key, UserIdentifier };
        Kind kind;
        QString name;
        QString value;

        static ContextEntry key(QString name, QString value) { return {Kind::Key, std::move(name), std::move(value)}; }
        static ContextEntry user(QString id) { return {Kind::UserIdentifier, {}, std::move(id)}; }
    };
    using FailureContext = std::vector<ContextEntry>;

    /// Applies the failure convention's first two steps: the context, then the log line.
    void reportFailure(const FailureContext& context, const QString& prefix, const Error& error) const;

    /// Runs a query and reads every match with Record::fromJson. A failed query is reported and
    /// gives the empty list, the neutral value of every listing operation. A record that cannot
    /// be read (a faulty peer's) is reported and left out: it hides only itself, never the
    /// records listed with it.
    template <typename Record>
    QCoro::Task<std::vector<Record>> listRecords(Query query, FailureContext context, QString prefix);
    /// The same without reporting: every match read with Record::fromJson, or the first error
    /// (a failed query or a record that cannot be read), for operations that must stop on it.
    template <typename Record>
    QCoro::Task<Result<std::vector<Record>>> fetchRecords(Query query);
    /// Record::fromJson of every snapshot of a query's result, or the first error. Pure: may
    /// run on any thread.
    template <typename Record>
    static Result<std::vector<Record>> readRecords(const QueryResult& found, const QString& collection);
    /// findOneById, then Record::fromJson. A failed read (reported by findOneById), a
    /// document that does not exist and one that cannot be read are errors for the caller.
    template <typename Record>
    QCoro::Task<Result<Record>> findRecord(QString collection, QString id);
    /// The snapshot's map, or an empty map when the document does not exist; never a copy.
    static const Document& documentOf(const DocumentSnapshot& snapshot);

    /// The keys a change of one stored document writes, worked out from the document as stored
    /// now: nothing leaves the document as it is; an error stops the change. Called on the
    /// thread of the caller, possibly several times (once per attempt).
    using DocumentChange = std::function<Result<std::optional<Document>>(const Document& current)>;
    /// Read-modify-write of one document that loses no other writer's change: reads it, lets
    /// `change` work out the keys to write, and writes them only if the document is still as
    /// read, starting again from a fresh read otherwise. Gives the keys written (nothing when
    /// `change` asked for none). Fails, without reporting, when the document does not exist, on
    /// a store failure, on the error of `change` and after MaxChangeAttempts lost races.
    QCoro::Task<Result<std::optional<Document>>> changeDocument(QString collection, QString id, DocumentChange change);
    static constexpr int MaxChangeAttempts = 100;

    // Cases (DBServicesCases.cpp). Every case operation below works on the collection "cases".

    /// Creates a case owned by participants[0]: keywords from the name split at every single
    /// blank (empty words kept), lastVersion and lockOwner "-", open, not locked. Nothing on
    /// failure; an empty participant list is refused as a failure.
    QCoro::Task<std::optional<BXCase>> newCase(QString name, QStringList participants);
    /// Stores exactly "name", "open" and "participants" of the record. A record without
    /// participants (no owner) is refused as a failure.
    QCoro::Task<> updateCase(BXCase theCase);
    /// Stores "name" only, and "open" only: what renaming and archiving or reopening change.
    /// Unlike updateCase they never write a participant list a caller may hold from an earlier
    /// read. Failures as updateCase.
    QCoro::Task<> renameCase(QString caseId, QString name);
    QCoro::Task<> setCaseOpen(QString caseId, bool open);
    /// Stores "locked" false; lockOwner keeps its text. A failure reaches the caller.
    QCoro::Task<Status> unlockCase(QString caseId);
    /// Deletes every version of the case (deleteVersion, one after another; a failing version
    /// does not stop the others), then the case document, then <appDirectory>/<caseId>.
    QCoro::Task<> deleteCase(QString caseId, QString appDirectory);
    /// Makes `newOwner` element 0 of the case's participants (the old owner takes the new
    /// owner's last place among the others, or goes to the end), stores the case, and gives
    /// the new owner an unread recipient record on every version the old owner took part in
    /// and the new owner did not. `theCase` is changed in place before the first suspension
    /// and not touched afterwards, so the caller only needs it alive for the call itself. The
    /// stored lists are rearranged as they stand when written (changeDocument), so a
    /// participant added by another writer meanwhile stays; a transfer to the stored owner
    /// writes nothing. A failure reaches the caller; steps done before it stay done.
    QCoro::Task<Status> changeOwnership(BXCase& theCase, BXUser newOwner);
    /// The cases whose participants[0] is userId, in the store's order; empty on failure. An
    /// unreadable case is reported and left out.
    QCoro::Task<std::vector<BXCase>> findManyCasesOwnedByUser(QString userId);
    /// The sum of getVersionInfo's size over the case's versions.
    QCoro::Task<CaseInfo> getCaseInfo(QString caseId);

    // Versions (DBServicesVersions.cpp).

    /// Locks the case for the author and writes a draft. The case is read afresh: one that is
    /// locked is refused as a failure, and the lock is set by a conditional write, so of two
    /// authors starting at once one gets the draft. The first version gets the author's
    /// recipient record (sender, status 1, read); a later one gets the non-removed recipients
    /// (status 4, read, sender only on the author; started without waiting) and the
    /// non-removed documents (status 4, new id and created time) of the stored lastVersion,
    /// and the author a sender record with status 1 when not among those recipients.
    /// False on failure; what was written before the failure stays.
    QCoro::Task<bool> newVersion(QString userId, QString displayName, BXCase theCase);
    /// Stores exactly "note" and "participants" of the record, the participants joined to those
    /// stored when it is written (nobody stored is dropped).
    QCoro::Task<> updateVersion(BXVersion version);
    /// Deletes the version's recipient records, its document records (with the stored
    /// packages of status 1 and 2 documents when the version was sent), the version, the
    /// folder <appDirectory>/<caseId>/<versionId>, and unlocks the case.
    QCoro::Task<> deleteVersion(QString caseId, BXVersion version, QString appDirectory);
    /// The case's versions in the store's order; empty on failure.
    QCoro::Task<std::vector<BXVersion>> findManyVersionsBycaseId(QString caseId);
    /// The version's document records in the store's order; empty on failure.
    QCoro::Task<std::vector<BXVersionDocument>> findManyVersionDocuments(QString versionId);
    /// Documents and recipients of the versions in the given order and every user named by
    /// those recipients, read once each. A user that cannot be read fails the whole call.
    QCoro::Task<Result<VersionDetails>> getVersionDetails(std::vector<BXVersion> versions);
    /// Counts of the version's document and recipient records (all statuses) and the bytes of
    /// its documents with status 1 or 2.
    QCoro::Task<VersionInfo> getVersionInfo(BXVersion version);

    // Recipients, read receipts and unread tracking (DBServicesRecipients.cpp).

    /// Writes a recipient record with received now and orgStatus = status. An empty userId or
    /// versionId writes nothing and is reported as a failure.
    QCoro::Task<> newVersionUser(QString userId, QString caseId, QString versionId, bool sender, qint64 status,
                                 bool read);
    /// Stores "status" 3.
    QCoro::Task<> deleteVersionUser(BXVersionUser record);
    /// Stores "status" = the record's orgStatus.
    QCoro::Task<> undeleteVersionUser(BXVersionUser record);
    /// The version's recipient records in the store's order; empty on failure.
    QCoro::Task<std::vector<BXVersionUser>> findManyVersionUsersByVersion(QString versionId);
    /// Stores "read" true and "received" now (as a timestamp).
    QCoro::Task<> versionRead(BXVersionUser record);
    /// The caseId of every unread, not removed recipient record of the user, in the store's
    /// order, once per record; empty on failure. An unreadable record is reported and left out.
    QCoro::Task<QStringList> getListOfunreadCases(QString userId);
    /// Asks the back end to mail a reminder about the sent version to each recipient who has
    /// not read it (CloudAuth::sendReminders): the number of mails, or the back end's error.
    /// Refusals (isReminderRefusal) reach the caller only; other failures are also reported.
    QCoro::Task<Result<int>> remindRecipients(QString versionId);
    /// "reminder-too-soon" (every unread recipient was reminded within a day) or
    /// "nothing-to-remind" (everyone has read it).
    static bool isReminderRefusal(const Error& error);

    // Users and search (DBServicesUsers.cpp).

    /// The user whose e-mail address, in the form of BXUser::normalizeEmail, is that of `email`
    /// (records stored as typed included); nothing when none or on failure.
    QCoro::Task<std::optional<BXUser>> findUserByEmail(QString email);
    /// Stores the profile keys and lastLogin (as a timestamp); false on failure.
    QCoro::Task<bool> updateUser(BXUser user);
    /// Number of cases the user owns and the bytes of their status 1 and 2 documents.
    QCoro::Task<BXUserInfo> getUserInfo(QString userId);
    /// The user's active (open) or archived cases matched by a blank-separated word of
    /// `inputText`, lower-cased whole-word equality on case keywords, version keywords,
    /// document names and extensions and the names of other recipients; in order of first
    /// match, each once. Empty on failure.
    QCoro::Task<std::vector<BXCase>> userSearchQuery(QString userId, bool open, QString inputText);

    /// userSearchQuery and getUserInfo keep what they read while the store's change counters
    /// (DocumentStore::changeCounters) show nothing changed since, and give what reading again
    /// would give. A store without counters is read afresh on every call.

    /// Tasks started without waiting (the carried-over recipient records of newVersion) that
    /// have not finished yet. Such a task uses this service until it ends.
    [[nodiscard]] int detachedTasksRunning() const { return m_detachedTasks; }

    // Collection names.
    static inline const QString Users = QStringLiteral("users");
    static inline const QString Cases = QStringLiteral("cases");
    static inline const QString Versions = QStringLiteral("versions");
    static inline const QString VersionDocuments = QStringLiteral("versiondocuments");
    static inline const QString VersionUsers = QStringLiteral("versionusers");
    static inline const QString Global = QStringLiteral("brixel");

private:
    // Listings that also tell a failure to the operation using them; a failure is reported
    // by the convention of the public listing of the same records before it is returned.
    QCoro::Task<Result<std::vector<BXVersion>>> versionsOfCase(QString caseId);
    QCoro::Task<Result<std::vector<BXVersionUser>>> recipientsOfVersion(QString versionId);
    QCoro::Task<Result<std::vector<BXVersionDocument>>> documentsOfVersion(QString versionId);
    /// findManyCasesOwnedByUser, and whether it went without a failure report.
    QCoro::Task<std::pair<std::vector<BXCase>, bool>> casesOwnedBy(QString userId);
    // Writes that also tell a failure, reported by the convention of the public operation.
    QCoro::Task<Status> storeCaseUpdate(BXCase theCase);
    QCoro::Task<Status> storeVersionUpdate(BXVersion version);
    QCoro::Task<Status> storeVersionUser(QString userId, QString caseId, QString versionId, bool sender,
                                         qint64 status, bool read);
    /// storeVersionUser as a task started without waiting; counted in detachedTasksRunning().
    QCoro::Task<> startVersionUser(QString userId, QString caseId, QString versionId, bool sender, qint64 status,
                                   bool read);

    CloudApp& m_app;
    const Clock& m_clock;
    int m_detachedTasks = 0;
    std::unique_ptr<KeptReads> m_kept;
};

template <typename Record>
QCoro::Task<std::vector<Record>> DBServices::listRecords(Query query, FailureContext context, QString prefix)
{
    const QString where = QStringLiteral("listing %1").arg(query.collection);
    QCoro::Task<Result<QueryResult>> querying = store().query(query);
    auto found = co_await querying;
    if (!found) {
        reportFailure(context, prefix, Error(found.error()).at(where));
        co_return std::vector<Record>{};
    }
    std::vector<Record> records;
    records.reserve(found->size());
    for (const auto& snapshot : *found) {
        auto record = Record::fromJson(documentOf(snapshot));
        if (!record) {
            reportFailure(context, prefix,
                          Error(record.error()).at(QStringLiteral("reading %1/%2").arg(query.collection, snapshot.id)).at(where));
            continue;
        }
        records.push_back(std::move(*record));
    }
    co_return records;
}

template <typename Record>
Result<std::vector<Record>> DBServices::readRecords(const QueryResult& found, const QString& collection)
{
    std::vector<Record> records;
    records.reserve(found.size());
    for (const auto& snapshot : found) {
        auto record = Record::fromJson(documentOf(snapshot));
        if (!record)
            return Error(record.error())
                .at(QStringLiteral("reading %1/%2").arg(collection, snapshot.id))
                .at(QStringLiteral("listing %1").arg(collection));
        records.push_back(std::move(*record));
    }
    return records;
}

template <typename Record>
QCoro::Task<Result<std::vector<Record>>> DBServices::fetchRecords(Query query)
{
    QCoro::Task<Result<QueryResult>> querying = store().query(query);
    auto found = co_await querying;
    if (!found)
        co_return Error(found.error()).at(QStringLiteral("listing %1").arg(query.collection));
    co_return readRecords<Record>(*found, query.collection);
}

template <typename Record>
QCoro::Task<Result<Record>> DBServices::findRecord(QString collection, QString id)
{
    const QString where = QStringLiteral("reading %1/%2").arg(collection, id);
    QCoro::Task<std::optional<DocumentSnapshot>> reading = findOneById(collection, id);
    auto snapshot = co_await reading;
    if (!snapshot)
        co_return Error(QStringLiteral("the document could not be read")).at(where);
    if (!snapshot->exists())
        co_return Error(QStringLiteral("No document %1/%2").arg(collection, id), QStringLiteral("not-found")).at(where);
    auto record = Record::fromJson(*snapshot->data);
    if (!record)
        co_return Error(record.error()).at(where);
    co_return std::move(*record);
}

} // namespace bx
