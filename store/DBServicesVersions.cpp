// Version operations of DBServices: starting a draft with what the last sent version carries
// over, changing, deleting, listing, detailing and measuring versions.
#include "DBServices.h"

#include "store/Clock.h"

#include "store/StorageLayout.h"
#include "store/cloud/CloudApp.h"
#include "store/cloud/DocumentStore.h"
#include "store/cloud/ObjectStorage.h"

#include <QCoroFuture>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

namespace bx {

namespace {

using Entry = DBServices::ContextEntry;

// Added and Updated mark a record whose package was stored for its own version. newVersion copies
// records as Unchanged with the reference of the earlier package, so deleteVersion must not delete
// that package and getVersionInfo does not count its size.
bool ownsPackage(const BXVersionDocument& document)
{
    return document.status == DocumentStatus::Added || document.status == DocumentStatus::Updated;
}

} // namespace

// Reports a failure and also returns it, so a caller can tell a failed read from a case without
// versions.
QCoro::Task<Result<std::vector<BXVersion>>> DBServices::versionsOfCase(QString caseId)
{
    QCoro::Task<Result<std::vector<BXVersion>>> listing =
        fetchRecords<BXVersion>(Query{Versions, {Condition::equals(QStringLiteral("caseId"), caseId)}, {}});
    auto versions = co_await listing;
    if (!versions)
        reportFailure({Entry::key(QStringLiteral("CaseId"), caseId)},
                      QStringLiteral("findManyVersionsBycaseId failed with Error: "),
                      Error(versions.error()).at(QStringLiteral("DBServices::findManyVersionsBycaseId")));
    co_return versions;
}

// Yields the records of every status, Removed included, so callers filter for themselves.
// newVersion and deleteVersion read through this method because a failed read has to stop them.
QCoro::Task<Result<std::vector<BXVersionDocument>>> DBServices::documentsOfVersion(QString versionId)
{
    QCoro::Task<Result<std::vector<BXVersionDocument>>> listing = fetchRecords<BXVersionDocument>(
        Query{VersionDocuments, {Condition::equals(QStringLiteral("versionId"), versionId)}, {}});
    auto documents = co_await listing;
    if (!documents)
        reportFailure({Entry::key(QStringLiteral("versionId"), versionId)},
                      QStringLiteral("findManyVersionDocuments failed with Error: "),
                      Error(documents.error()).at(QStringLiteral("DBServices::findManyVersionDocuments")));
    co_return documents;
}

// Turns a failed read, which versionsOfCase has already reported, into an empty list. An empty
// result is therefore no proof that the case has no versions.
QCoro::Task<std::vector<BXVersion>> DBServices::findManyVersionsBycaseId(QString caseId)
{
    QCoro::Task<Result<std::vector<BXVersion>>> listing = versionsOfCase(caseId);
    auto versions = co_await listing;
    co_return versions ? std::move(*versions) : std::vector<BXVersion>{};
}

// Same contract as findManyVersionsBycaseId: empty can mean a failed read. That suits listing and
// measuring, but not a decision on what to delete or carry over.
QCoro::Task<std::vector<BXVersionDocument>> DBServices::findManyVersionDocuments(QString versionId)
{
    QCoro::Task<Result<std::vector<BXVersionDocument>>> listing = documentsOfVersion(versionId);
    auto documents = co_await listing;
    co_return documents ? std::move(*documents) : std::vector<BXVersionDocument>{};
}

QCoro::Task<bool> DBServices::newVersion(QString userId, QString displayName, BXCase theCase)
{
    const FailureContext context{Entry::user(userId), Entry::key(QStringLiteral("caseId"), theCase.caseId),
                                 Entry::key(QStringLiteral("case name"), theCase.name)};
    auto fail = [this, &context](const Error& error) {
        reportFailure(context, QStringLiteral("newVersion failed with Error: "),
                      Error(error).at(QStringLiteral("DBServices::newVersion")));
    };
    if (userId.isEmpty()) {
        fail(Error(QStringLiteral("the author has no user id"), QStringLiteral("invalid-argument")));
        co_return false;
    }

    // The case is taken as stored, not as the caller's record shows it: the lock is set only
    // on a case that is not locked, in one conditional write, so two authors replying at once
    // cannot both start a draft; and a version sent since the caller read the case is the one
    // carried over. What that version carries over is read before anything is written: an
    // unreadable record there ends the operation with nothing written, instead of a draft that
    // silently lacks recipients or documents.
    bool firstVersion = true;
    std::vector<BXVersionUser> carriedRecipients;
    std::vector<BXVersionDocument> carriedDocuments;
    bool lockedNow = false;
    for (int attempt = 0; attempt < MaxChangeAttempts && !lockedNow; ++attempt) {
        QCoro::Task<Result<DocumentSnapshot>> readingCase = store().get(Cases, theCase.caseId);
        auto snapshot = co_await readingCase;
        if (!snapshot) {
            fail(snapshot.error());
            co_return false;
        }
        if (!snapshot->exists()) {
            fail(Error(QStringLiteral("No document to update: %1/%2").arg(Cases, theCase.caseId), QStringLiteral("not-found")));
            co_return false;
        }
        auto stored = BXCase::fromJson(*snapshot->data);
        if (!stored) {
            fail(Error(stored.error()).at(QStringLiteral("reading %1/%2").arg(Cases, theCase.caseId)));
            co_return false;
        }
        if (stored->locked) {
            fail(Error(QStringLiteral("the case is locked by %1").arg(stored->lockOwner), QStringLiteral("locked")));
            co_return false;
        }
        firstVersion = stored->lastVersion == QLatin1String("-");
        carriedRecipients.clear();
        carriedDocuments.clear();
        if (!firstVersion) {
            QCoro::Task<Result<std::vector<BXVersionUser>>> readingRecipients = recipientsOfVersion(stored->lastVersion);
            auto recipients = co_await readingRecipients;
            if (!recipients) {
                fail(recipients.error());
                co_return false;
            }
            QCoro::Task<Result<std::vector<BXVersionDocument>>> readingDocuments = documentsOfVersion(stored->lastVersion);
            auto documents = co_await readingDocuments;
            if (!documents) {
                fail(documents.error());
                co_return false;
            }
            for (BXVersionUser& recipient : *recipients)
                if (recipient.status != RecipientStatus::Removed)
                    carriedRecipients.push_back(std::move(recipient));
            for (BXVersionDocument& document : *documents)
                if (document.status != DocumentStatus::Removed)
                    carriedDocuments.push_back(std::move(document));
        }
        QCoro::Task<Result<bool>> locking = store().updateIf(
            Cases, theCase.caseId, *snapshot->data,
            Document{{QStringLiteral("locked"), true}, {QStringLiteral("lockOwner"), displayName}});
        auto locked = co_await locking;
        if (!locked) {
            fail(locked.error());
            co_return false;
        }
        lockedNow = *locked;
    }
    if (!lockedNow) {
        fail(Error(QStringLiteral("the case kept changing under %1 attempts").arg(MaxChangeAttempts), QStringLiteral("aborted")));
        co_return false;
    }

    QCoro::Task<Result<QString>> naming = store().newDocumentId(Versions);
    auto versionId = co_await naming;
    if (!versionId) {
        fail(versionId.error());
        co_return false;
    }
    BXVersion draft;
    draft.versionId = *versionId;
    draft.caseId = theCase.caseId;
    draft.published = m_clock.now();
    draft.name = displayName;
    draft.note = QString();
    draft.keywords = displayName.split(QLatin1Char(' '));
    draft.draft = true;
    draft.participants = QStringList{userId};
    QCoro::Task<Status> writing = store().set(Versions, draft.versionId, draft.toJson());
    auto written = co_await writing;
    if (!written) {
        fail(written.error());
        co_return false;
    }

    // Recipient records are started without waiting; each reports its own failure.
    if (firstVersion) {
        QCoro::Task<> starting =
            startVersionUser(userId, theCase.caseId, draft.versionId, true, RecipientStatus::Added, true);
    } else {
        bool authorCarried = false;
        for (const BXVersionUser& recipient : carriedRecipients) {
            authorCarried = authorCarried || recipient.userId == userId;
            QCoro::Task<> starting = startVersionUser(recipient.userId, theCase.caseId, draft.versionId,
                                                      recipient.userId == userId, RecipientStatus::CarriedOver, true);
        }
        // An author who was not on the last version (an owner removed from it) is new to this
        // one; without a sender record the draft could never be sent and the case would stay
        // locked.
        if (!authorCarried) {
            QCoro::Task<> starting =
                startVersionUser(userId, theCase.caseId, draft.versionId, true, RecipientStatus::Added, true);
        }
    }

    for (const BXVersionDocument& previous : carriedDocuments) {
        QCoro::Task<Result<QString>> namingDocument = store().newDocumentId(VersionDocuments);
        auto documentId = co_await namingDocument;
        if (!documentId) {
            fail(documentId.error());
            co_return false;
        }
        BXVersionDocument carried;
        carried.versionDocumentId = *documentId;
        carried.caseId = theCase.caseId;
        carried.versionId = draft.versionId;
        carried.name = previous.name;
        carried.extension = previous.extension;
        carried.reference = previous.reference;
        carried.created = m_clock.now();
        carried.lastUpdated = previous.lastUpdated;
        carried.size = previous.size;
        carried.origin = previous.origin;
        carried.status = DocumentStatus::Unchanged;
        carried.orgStatus = DocumentStatus::Unchanged;
        QCoro::Task<Status> writingDocument = store().set(VersionDocuments, carried.versionDocumentId, carried.toJson());
        auto documentWritten = co_await writingDocument;
        if (!documentWritten) {
            fail(documentWritten.error());
            co_return false;
        }
    }
    co_return true;
}

// Writes the note and the participants only; changes to other fields of the passed record are not
// stored. A failure is both reported and returned.
QCoro::Task<Status> DBServices::storeVersionUpdate(BXVersion version)
{
    // Participants are only ever added: the record's are joined to those stored when it is
    // written, so one added since the caller read the version (a new owner) stays.
    const QStringList participants = version.participants;
    // The lambda captures copies and keeps no state, so its result depends only on the document it
    // is handed as current.
    QCoro::Task<Result<std::optional<Document>>> updating = changeDocument(
        Versions, version.versionId,
        [note = version.note, participants](const Document& current) -> Result<std::optional<Document>> {
            auto stored = BXVersion::fromJson(current);
            if (!stored)
                return stored.error();
            // Stored participants keep their order and new ones follow without duplicates: stored
            // A, B joined with B, C gives A, B, C. The note, by contrast, is simply replaced by
            // the caller's.
            QStringList joined = stored->participants;
            for (const QString& participant : participants)
                if (!joined.contains(participant))
                    joined.append(participant);
            return std::optional<Document>(Document{{QStringLiteral("note"), note},
                                                    {QStringLiteral("participants"), Value::textList(joined)}});
        });
    auto outcome = co_await updating;
    if (!outcome) {
        const Error error = Error(outcome.error()).at(QStringLiteral("DBServices::updateVersion"));
        reportFailure({Entry::key(QStringLiteral("versionId"), version.versionId)},
                      QStringLiteral("updateVersion failed with Error: "), error);
        co_return error;
    }
    co_return Status{};
}

QCoro::Task<> DBServices::updateVersion(BXVersion version)
{
    QCoro::Task<Status> updating = storeVersionUpdate(std::move(version));
    // The failure is reported; callers of updateVersion get no result.
    (void)co_await updating;
}

// Deletes from the outside in: recipients, documents with their packages, the version record, the
// local folder, and last the lock on the case. The first failure ends the run, so the case stays
// locked while parts of the version remain and newVersion refuses to start another draft on it.
QCoro::Task<> DBServices::deleteVersion(QString caseId, BXVersion version, QString appDirectory)
{
    const QString versionId = version.versionId;
    auto fail = [this, caseId, versionId](const Error& error) {
        reportFailure({Entry::key(QStringLiteral("caseId"), caseId), Entry::key(QStringLiteral("versionId"), versionId)},
                      QStringLiteral("deleteVersion failed with Error: "),
                      Error(error).at(QStringLiteral("DBServices::deleteVersion")));
    };
    // Worked out first although the path is needed only near the end, because it also validates
    // the application folder and both ids. A malformed id thus stops the operation before the
    // store is touched.
    auto folder = StorageLayout::versionFolder(appDirectory, caseId, versionId);
    if (!folder) {
        fail(folder.error());
        co_return;
    }

    // Both lists are read, and every package to delete is checked, before anything is
    // deleted: a record that cannot be read or names a package of another version ends the
    // operation with everything still in place.
    QCoro::Task<Result<std::vector<BXVersionUser>>> readingRecipients = recipientsOfVersion(versionId);
    auto recipients = co_await readingRecipients;
    if (!recipients) {
        fail(recipients.error());
        co_return;
    }
    QCoro::Task<Result<std::vector<BXVersionDocument>>> readingDocuments = documentsOfVersion(versionId);
    auto documents = co_await readingDocuments;
    if (!documents) {
        fail(documents.error());
        co_return;
    }
    // Only status 1 and 2 records of a sent version own their package; the version's own
    // sending put it into the version's storage folder. Anything else belongs to another
    // version and stays.
    const bool sent = !version.draft;
    // For a draft, both the package check and the package deletion are skipped and only the
    // records go.
    if (sent) {
        for (const BXVersionDocument& document : *documents) {
            // The reference is text from the record, so it is tested against the folder of exactly
            // this case and version. An Added record that points into another version's folder
            // stops the deletion; an Unchanged one may point there and is passed over.
            if (ownsPackage(document) && !StorageLayout::isInRemoteVersionFolder(document.reference, caseId, versionId)) {
                fail(Error(QStringLiteral("refusing to delete \"%1\" of document %2: it is not a package of this version")
                               .arg(document.reference, document.versionDocumentId),
                           QStringLiteral("invalid-argument")));
                co_return;
            }
        }
    }

    for (const BXVersionUser& recipient : *recipients) {
        QCoro::Task<Status> removing = store().remove(VersionUsers, recipient.id);
        auto removed = co_await removing;
        if (!removed) {
            fail(removed.error());
            co_return;
        }
    }
    // The package goes before its record because the record holds the reference. If deleting the
    // package fails, the record is still there for a later attempt to find it by.
    for (const BXVersionDocument& document : *documents) {
        if (sent && ownsPackage(document)) {
            QCoro::Task<Status> deletingPackage = app().storage().remove(document.reference);
            auto deleted = co_await deletingPackage;
            // A package that is already gone (an earlier attempt deleted it and then failed)
            // is what this step wants; any other failure ends the operation.
            if (!deleted && deleted.error().code != QLatin1String("object-not-found")) {
                fail(deleted.error());
                co_return;
            }
        }
        QCoro::Task<Status> removing = store().remove(VersionDocuments, document.versionDocumentId);
        auto removed = co_await removing;
        if (!removed) {
            fail(removed.error());
            co_return;
        }
    }
    // Removed only after its recipients and documents, so a run that failed earlier leaves the
    // version in place to be deleted again.
    QCoro::Task<Status> removingVersion = store().remove(Versions, versionId);
    auto versionRemoved = co_await removingVersion;
    if (!versionRemoved) {
        fail(versionRemoved.error());
        co_return;
    }
    const QString root = appDirectory;
    const QString path = *folder;
    // Deleting a folder tree blocks, so it runs on a pool thread while this coroutine is
    // suspended. The lambda owns copies of both paths and shares nothing with the calling thread.
    QFuture<Status> clearing = QtConcurrent::run([root, path] { return StorageLayout::removeFolder(root, path); });
    // A folder that does not exist counts as success, so a version without local copies still gets
    // its case unlocked.
    Status cleared = co_await clearing;
    if (!cleared) {
        fail(cleared.error());
        co_return;
    }
    // Only the flag is reset. lockOwner keeps the old name, which newVersion reads only when
    // locked is true.
    QCoro::Task<Status> unlocking = store().update(Cases, caseId, Document{{QStringLiteral("locked"), false}});
    auto unlocked = co_await unlocking;
    if (!unlocked)
        fail(unlocked.error());
}

// Joins the documents and recipients of all given versions in the order of the versions, then adds
// the user behind each recipient. A failed list read merely contributes nothing, whereas a failed
// user read ends the call with an error.
QCoro::Task<Result<VersionDetails>> DBServices::getVersionDetails(std::vector<BXVersion> versions)
{
    VersionDetails details;
    for (const BXVersion& version : versions) {
        QCoro::Task<std::vector<BXVersionDocument>> readingDocuments = findManyVersionDocuments(version.versionId);
        std::vector<BXVersionDocument> documents = co_await readingDocuments;
        details.documents.insert(details.documents.end(), std::make_move_iterator(documents.begin()),
                                 std::make_move_iterator(documents.end()));
        QCoro::Task<std::vector<BXVersionUser>> readingRecipients = findManyVersionUsersByVersion(version.versionId);
        std::vector<BXVersionUser> recipients = co_await readingRecipients;
        details.recipients.insert(details.recipients.end(), std::make_move_iterator(recipients.begin()),
                                  std::make_move_iterator(recipients.end()));
    }
    // A user who is a recipient of three versions keeps three recipient entries but is read and
    // listed once.
    QSet<QString> known;
    for (const BXVersionUser& recipient : details.recipients) {
        if (known.contains(recipient.userId))
            continue;
        QCoro::Task<Result<BXUser>> reading = findRecord<BXUser>(Users, recipient.userId);
        auto user = co_await reading;
        if (!user)
            co_return Error(user.error()).at(QStringLiteral("DBServices::getVersionDetails"));
        known.insert(recipient.userId);
        details.users.push_back(std::move(*user));
    }
    co_return details;
}

// The counts include records of every status, and a list that cannot be read counts as zero.
QCoro::Task<VersionInfo> DBServices::getVersionInfo(BXVersion version)
{
    QCoro::Task<std::vector<BXVersionDocument>> readingDocuments = findManyVersionDocuments(version.versionId);
    const std::vector<BXVersionDocument> documents = co_await readingDocuments;
    QCoro::Task<std::vector<BXVersionUser>> readingRecipients = findManyVersionUsersByVersion(version.versionId);
    const std::vector<BXVersionUser> recipients = co_await readingRecipients;
    VersionInfo info;
    info.documents = static_cast<qint64>(documents.size());
    info.users = static_cast<qint64>(recipients.size());
    // Only packages stored for this version add to the size. Documents of 100 (Added), 50
    // (Updated) and 400 (Unchanged) bytes give a count of 3 and a size of 150.
    for (const BXVersionDocument& document : documents)
        if (ownsPackage(document))
            info.size += document.size;
    co_return info;
}

} // namespace bx
