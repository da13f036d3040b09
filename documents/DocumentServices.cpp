// Intake of files from disk, document status, sending a version and downloading a document.
#include "DocumentServices.h"

#include "documents/DocumentPackage.h"
#include "documents/WorkFolder.h"
#include "documents/compare/ChangeCount.h"
#include "lib/base/Files.h"
#include "store/Clock.h"
#include "store/DBServices.h"
#include "store/StorageLayout.h"
#include "store/cloud/CloudApp.h"
#include "store/cloud/DocumentStore.h"
#include "store/cloud/ObjectStorage.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QtConcurrent/QtConcurrentRun>

#include <sys/stat.h>

#include <algorithm>

namespace bx {

DocumentServices::DocumentServices(DBServices& services, const Clock& clock, DocumentSettings settings,
                                   HttpClientFactory http)
    : m_services(services), m_clock(clock), m_settings(std::move(settings)), m_http(std::move(http))
{
    if (!m_http)
        m_http = [] { return std::make_unique<QNetworkAccessManager>(); };
}

namespace {

using Entry = DBServices::ContextEntry;

QString key(const char* name)
{
    return QString::fromLatin1(name);
}

/// Makes `folder` (with missing parents) and copies `source` into `target` inside it under a
/// temporary name, flushed and renamed into place: `target` either keeps its previous state or
/// holds the whole copy. The rename also replaces a write-protected copy of that name.
/// Synchronous: run on a worker.
Status placeCopy(const QString& folder, const QString& source, const QString& target)
{
    if (!QDir().mkpath(folder))
        return Error(QStringLiteral("cannot create the folder %1").arg(folder), QStringLiteral("io"));
    if (!QFileInfo(source).isFile())
        return Error(QStringLiteral("no file %1").arg(source), QStringLiteral("io"));
    return files::copyFileAtomically(source, target, files::Sharing{});
}

/// A local name as downloadFile receives it: one path segment that cannot leave its folder.
bool isSafeLocalName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    return std::none_of(name.begin(), name.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return u == u'/' || u == u'\\' || u < 0x20 || u == 0x7f;
    });
}

/// A storage path as records carry it: relative, "/"-separated, no empty, "." or ".." segment.
bool isSafeReference(const QString& reference)
{
    if (reference.isEmpty() || reference.contains(QLatin1Char('\\')))
        return false;
    const QStringList segments = reference.split(QLatin1Char('/'));
    return std::all_of(segments.begin(), segments.end(), [](const QString& segment) { return isSafeLocalName(segment); });
}

Error invalidArgument(const QString& message)
{
    return Error(message, QStringLiteral("invalid-argument"));
}

} // namespace

std::pair<QString, QString> DocumentServices::splitFileName(const QString& fileName)
{
    const QStringList pieces = fileName.split(QLatin1Char('.'));
    if (pieces.size() < 2)
        return {fileName, StorageLayout::NoExtension};
    return {pieces.mid(0, pieces.size() - 1).join(QLatin1Char('.')), pieces.last()};
}

QCoro::Task<> DocumentServices::denyWriteAccessToDocument(QString path)
{
    // The same mode change as "chmod a-w <path>", made with the system call: no write bit for
    // owner, group or others, everything else kept.
    const QByteArray native = QFile::encodeName(path);
    struct stat info{};
    if (::stat(native.constData(), &info) == 0)
        (void)::chmod(native.constData(), info.st_mode & 07777 & ~mode_t(0222));
    co_return;
}

namespace {

/// Copies `source` to `target` inside `folder` on a worker thread, then takes the write access
/// away from the copy; a failed copy is returned and nothing is protected.
QCoro::Task<Status> placeProtectedCopy(QString folder, QString source, QString target)
{
    QFuture<Status> copying = QtConcurrent::run([folder, source, target] { return placeCopy(folder, source, target); });
    Status copied = co_await copying;
    if (!copied)
        co_return copied;
    QCoro::Task<> protecting = DocumentServices::denyWriteAccessToDocument(target);
    co_await protecting;
    co_return Status{};
}

} // namespace

QCoro::Task<> DocumentServices::newFilesFromOS(std::vector<InputFile> files, QString caseId, QString versionId,
                                         QString appDirectory)
{
    auto fail = [this, &caseId, &versionId](const Error& error) {
        m_services.reportFailure({Entry::key(key("caseId"), caseId), Entry::key(key("versionId"), versionId)},
                      QStringLiteral("newFilesFromOS failed with Error: "),
                      Error(error).at(QStringLiteral("DocumentServices::newFilesFromOS")));
    };
    for (const InputFile& file : files) {
        const auto [name, extension] = splitFileName(file.name);
        // The folder is checked before the record is written: a draft whose ids would lead
        // outside the application folder gets neither.
        auto folder = StorageLayout::versionFolder(appDirectory, caseId, versionId);
        if (!folder) {
            fail(folder.error());
            continue;
        }
        QCoro::Task<Result<QString>> naming = m_services.store().newDocumentId(DBServices::VersionDocuments);
        auto documentId = co_await naming;
        if (!documentId) {
            fail(documentId.error());
            continue;
        }
        auto target = StorageLayout::localCopy(appDirectory, caseId, versionId, *documentId, extension);
        if (!target) {
            fail(target.error());
            continue;
        }
        const Timestamp now = m_clock.now();
        BXVersionDocument record;
        record.versionDocumentId = *documentId;
        record.caseId = caseId;
        record.versionId = versionId;
        record.name = name;
        record.extension = extension;
        record.reference = QStringLiteral("-");
        record.created = now;
        record.lastUpdated = now;
        record.size = file.size;
        record.origin = *documentId;
        record.status = DocumentStatus::Added;
        record.orgStatus = DocumentStatus::Added;
        QCoro::Task<Status> writing = m_services.store().set(DBServices::VersionDocuments, record.versionDocumentId, record.toJson());
        auto written = co_await writing;
        if (!written) {
            fail(written.error());
            continue;
        }
        QCoro::Task<Status> placing = placeProtectedCopy(*folder, file.path, *target);
        Status placed = co_await placing;
        if (!placed)
            fail(placed.error());
    }
}

QCoro::Task<> DocumentServices::updateDocumentFromOS(std::vector<InputFile> files, QString caseId, QString versionId,
                                               BXVersionDocument document, QString appDirectory)
{
    auto fail = [this, &caseId, &versionId, &document, &appDirectory](const Error& error) {
        m_services.reportFailure({Entry::key(key("App Directory"), appDirectory), Entry::key(key("caseId"), caseId),
                       Entry::key(key("versionId"), versionId),
                       Entry::key(key("versionDocumentId"), document.versionDocumentId)},
                      QStringLiteral("updateDocumentsFromOS failed with Error: "),
                      Error(error).at(QStringLiteral("DocumentServices::updateDocumentFromOS")));
    };
    for (const InputFile& file : files) {
        // Every path is checked before anything changes.
        auto folder = StorageLayout::versionFolder(appDirectory, caseId, versionId);
        if (!folder) {
            fail(folder.error());
            continue;
        }
        // The copy keeps the document's own local name, whatever the picked file's extension
        // is called: readers, comparisons and the send find it by the record.
        auto copy = StorageLayout::localCopy(appDirectory, caseId, versionId, document.versionDocumentId,
                                             document.extension);
        if (!copy) {
            fail(copy.error());
            continue;
        }
        if (document.orgStatus == DocumentStatus::Unchanged) {
            QCoro::Task<Status> updating = m_services.store().update(
                DBServices::VersionDocuments, document.versionDocumentId,
                Document{{QStringLiteral("status"), DocumentStatus::Updated}, {QStringLiteral("lastUpdated"), m_clock.now()}});
            auto updated = co_await updating;
            if (!updated) {
                fail(updated.error());
                continue;
            }
        }
        // The new content takes the old copy's place in one rename: a failed copy leaves the
        // old one, so nothing is removed beforehand.
        QCoro::Task<Status> placing = placeProtectedCopy(*folder, file.path, *copy);
        Status placed = co_await placing;
        if (!placed)
            fail(placed.error());
    }
}

QCoro::Task<> DocumentServices::deleteVersionDocument(BXVersionDocument document)
{
    QCoro::Task<Status> updating = m_services.store().update(DBServices::VersionDocuments, document.versionDocumentId,
                                                  Document{{QStringLiteral("status"), DocumentStatus::Removed}});
    auto updated = co_await updating;
    if (!updated)
        m_services.reportFailure({Entry::key(key("versionDocumentId"), document.versionDocumentId)},
                      QStringLiteral("deleteVersionDocument failed with Error: "),
                      Error(updated.error()).at(QStringLiteral("DocumentServices::deleteVersionDocument")));
}

QCoro::Task<> DocumentServices::undeleteVersionDocument(BXVersionDocument document)
{
    QCoro::Task<Status> updating = m_services.store().update(DBServices::VersionDocuments, document.versionDocumentId,
                                                  Document{{QStringLiteral("status"), document.orgStatus}});
    auto updated = co_await updating;
    if (!updated)
        m_services.reportFailure({Entry::key(key("versionDocumentId"), document.versionDocumentId)},
                      QStringLiteral("undeleteVersionDocument failed with Error: "),
                      Error(updated.error()).at(QStringLiteral("DocumentServices::undeleteVersionDocument")));
}

namespace {

/// What a send changes, worked out before its first suspension: the recipients that stay and
/// those added to the draft and removed again, whether a sender stays, and the participant
/// lists of the version and the case with every remaining recipient joined to them.
struct SendPlan
{
    std::vector<BXVersionUser> remaining;
    std::vector<BXVersionUser> cleanedUp;
    bool hasSender = false;
    QString caseId;
    QStringList caseParticipants;
    QString versionId;
    QString versionName;
    QStringList versionParticipants;
};

/// Changes `theCase` and `version` in place: every remaining recipient becomes a participant
/// of both.
SendPlan planSend(BXCase& theCase, BXVersion& version, std::vector<BXVersionUser> recipients)
{
    SendPlan plan;
    for (BXVersionUser& recipient : recipients) {
        if (recipient.status == RecipientStatus::Removed && recipient.orgStatus == RecipientStatus::Added)
            plan.cleanedUp.push_back(std::move(recipient));
        else
            plan.remaining.push_back(std::move(recipient));
    }
    for (const BXVersionUser& recipient : plan.remaining) {
        if (!version.participants.contains(recipient.userId))
            version.participants.append(recipient.userId);
        plan.hasSender = plan.hasSender || recipient.sender;
    }
    for (const QString& participant : std::as_const(version.participants))
        if (!theCase.participants.contains(participant))
            theCase.participants.append(participant);
    plan.caseId = theCase.caseId;
    plan.caseParticipants = theCase.participants;
    plan.versionId = version.versionId;
    plan.versionName = version.name;
    plan.versionParticipants = version.participants;
    return plan;
}

/// The stored participant list with the added ones appended: a participant another writer
/// added meanwhile (an ownership transfer) is kept.
QStringList joinedParticipants(QStringList stored, const QStringList& added)
{
    for (const QString& participant : added)
        if (!stored.contains(participant))
            stored.append(participant);
    return stored;
}

bool addedAndRemoved(const BXVersionDocument& document)
{
    return document.status == DocumentStatus::Removed && document.orgStatus == DocumentStatus::Added;
}

} // namespace

QCoro::Task<Result<bool>> DocumentServices::sendVersion(BXCase& theCase, BXVersion& version,
                                                        std::vector<BXVersionUser> recipients,
                                                        std::vector<BXVersionDocument> documents, QString appDirectory,
                                                        QByteArray packageKey)
{
    // One "now" for every time this send writes, to the millisecond as sends have always
    // written it.
    const Timestamp now = Timestamp::fromMicros(m_clock.now().micros() / 1000 * 1000);
    // The caller's records are changed here, before the first suspension, and not afterwards.
    const SendPlan plan = planSend(theCase, version, std::move(recipients));

    // Recipients added to the draft and removed again go; a failure here reaches the caller.
    for (const BXVersionUser& recipient : plan.cleanedUp) {
        QCoro::Task<Status> removing = m_services.store().remove(DBServices::VersionUsers, recipient.id);
        auto removed = co_await removing;
        if (!removed)
            co_return Error(removed.error()).at(QStringLiteral("DocumentServices::sendVersion"));
    }
    // Without a sender nothing is sent, and nothing is logged.
    if (!plan.hasSender)
        co_return false;

    QCoro::Task<Status> uploading = uploadDocuments(plan.caseId, plan.versionId, std::move(documents), appDirectory,
                                                    packageKey, now);
    Status sent = co_await uploading;
    if (sent) {
        QCoro::Task<Status> receipting = writeReceipts(plan.remaining, now);
        sent = co_await receipting;
    }
    if (sent) {
        QCoro::Task<Status> publishing = publishVersion(plan.versionId, plan.versionParticipants, now);
        sent = co_await publishing;
    }
    if (sent) {
        QCoro::Task<Status> releasing = releaseCase(plan.caseId, plan.versionId, plan.caseParticipants, now);
        sent = co_await releasing;
    }
    if (!sent) {
        m_services.reportFailure({Entry::key(key("Version name"), plan.versionName),
                                  Entry::key(key("VersionId"), plan.versionId)},
                                 QStringLiteral("sendVersion failed with Error: "),
                                 Error(sent.error()).at(QStringLiteral("DocumentServices::sendVersion")));
        co_return false;
    }
    co_return true;
}

QCoro::Task<Status> DocumentServices::uploadDocuments(QString caseId, QString versionId,
                                                      std::vector<BXVersionDocument> documents, QString appDirectory,
                                                      QByteArray packageKey, Timestamp now)
{
    for (const BXVersionDocument& document : documents) {
        auto localCopy =
            StorageLayout::localCopy(appDirectory, caseId, versionId, document.versionDocumentId, document.extension);
        if (!localCopy)
            co_return localCopy.error();
        const QString copyPath = *localCopy;
        const QString packagePath = copyPath + StorageLayout::PackageSuffix;

        // A document added to the draft and removed again leaves no record and no copy.
        if (addedAndRemoved(document)) {
            QCoro::Task<Status> removing = m_services.store().remove(DBServices::VersionDocuments, document.versionDocumentId);
            auto removed = co_await removing;
            if (!removed)
                co_return removed.error();
            QFile copy(copyPath);
            if (copy.exists() && !copy.remove())
                co_return Error(QStringLiteral("cannot delete %1: %2").arg(copyPath, copy.errorString()), QStringLiteral("io"));
            continue;
        }
        if (document.status != DocumentStatus::Added && document.status != DocumentStatus::Updated)
            continue;

        auto remotePath = StorageLayout::remotePackage(caseId, versionId, document.versionDocumentId, document.extension);
        if (!remotePath)
            co_return remotePath.error();
        QCoro::Task<Status> packing = documentpackage::packOnWorker(copyPath, packagePath, packageKey);
        Status packed = co_await packing;
        if (!packed)
            co_return packed.error();
        QCoro::Task<Result<QString>> uploading = m_services.app().storage().upload(*remotePath, packagePath);
        auto uploaded = co_await uploading;
        if (!uploaded) {
            QFile::remove(packagePath);
            co_return uploaded.error();
        }
        const Timestamp created = document.status == DocumentStatus::Added ? now : document.created;
        QCoro::Task<Status> updating = m_services.store().update(DBServices::VersionDocuments, document.versionDocumentId,
                                                                 Document{{QStringLiteral("reference"), *uploaded},
                                                                          {QStringLiteral("lastUpdated"), now},
                                                                          {QStringLiteral("created"), created}});
        auto updated = co_await updating;
        if (!updated) {
            QFile::remove(packagePath);
            co_return updated.error();
        }
        QFile package(packagePath);
        if (package.exists() && !package.remove())
            co_return Error(QStringLiteral("cannot delete %1: %2").arg(packagePath, package.errorString()),
                            QStringLiteral("io"));
    }
    co_return Status{};
}

QCoro::Task<Status> DocumentServices::writeReceipts(std::vector<BXVersionUser> recipients, Timestamp now)
{
    // The sender has received and read the version; everyone else has it unread.
    for (const BXVersionUser& recipient : recipients) {
        Document receipt = recipient.sender
                               ? Document{{QStringLiteral("received"), now}, {QStringLiteral("read"), true}}
                               : Document{{QStringLiteral("read"), false}};
        QCoro::Task<Status> updating = m_services.store().update(DBServices::VersionUsers, recipient.id, std::move(receipt));
        auto updated = co_await updating;
        if (!updated)
            co_return updated.error();
    }
    co_return Status{};
}

QCoro::Task<Status> DocumentServices::publishVersion(QString versionId, QStringList participants, Timestamp now)
{
    QCoro::Task<Result<std::optional<Document>>> publishing = m_services.changeDocument(
        DBServices::Versions, versionId, [&](const Document& current) -> Result<std::optional<Document>> {
            auto stored = BXVersion::fromJson(current);
            if (!stored)
                return stored.error();
            return std::optional<Document>(Document{
                {QStringLiteral("published"), now},
                {QStringLiteral("draft"), false},
                {QStringLiteral("participants"), Value::textList(joinedParticipants(stored->participants, participants))}});
        });
    auto published = co_await publishing;
    if (!published)
        co_return published.error();
    co_return Status{};
}

QCoro::Task<Status> DocumentServices::releaseCase(QString caseId, QString versionId, QStringList participants,
                                                  Timestamp now)
{
    // The case shows the new version as its last one and is unlocked for the next author.
    QCoro::Task<Result<std::optional<Document>>> releasing = m_services.changeDocument(
        DBServices::Cases, caseId, [&](const Document& current) -> Result<std::optional<Document>> {
            auto stored = BXCase::fromJson(current);
            if (!stored)
                return stored.error();
            return std::optional<Document>(Document{
                {QStringLiteral("updated"), now},
                {QStringLiteral("lastVersion"), versionId},
                {QStringLiteral("participants"), Value::textList(joinedParticipants(stored->participants, participants))},
                {QStringLiteral("locked"), false}});
        });
    auto released = co_await releasing;
    if (!released)
        co_return released.error();
    co_return Status{};
}

QCoro::Task<> DocumentServices::downloadFile(QString reference, QString folder, QString localName, QByteArray packageKey,
                                       qint64 recordSize)
{
    auto fail = [this, &reference](const Error& error) {
        m_services.reportFailure({Entry::key(key("Reference"), reference)}, QStringLiteral("downloadFile failed with Error: "),
                      Error(error).at(QStringLiteral("DocumentServices::downloadFile")));
    };
    if (!isSafeLocalName(localName)) {
        fail(invalidArgument(QStringLiteral("invalid local name \"%1\"").arg(localName)));
        co_return;
    }
    if (!isSafeReference(reference)) {
        fail(invalidArgument(QStringLiteral("invalid reference \"%1\"").arg(reference)));
        co_return;
    }
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder)) {
        fail(invalidArgument(QStringLiteral("invalid folder \"%1\"").arg(folder)));
        co_return;
    }
    if (!QDir().mkpath(folder)) {
        fail(Error(QStringLiteral("cannot create the folder %1").arg(folder), QStringLiteral("io")));
        co_return;
    }
    const QString copyPath = QDir(folder).filePath(localName);
    const QString packagePath = copyPath + StorageLayout::PackageSuffix;
    // A killed transfer's leftovers in this folder go before new ones are made.
    WorkFolder::sweep(folder);

    QCoro::Task<Status> fetching = m_services.app().storage().download(reference, packagePath);
    Status fetched = co_await fetching;
    if (!fetched) {
        QFile::remove(packagePath);
        fail(fetched.error());
        co_return;
    }
    // A peer's package unpacks to no more than its record announces, or a plausible expansion
    // of the package, and never past what the deployment allows: a small package cannot
    // fill the disk.
    QCoro::Task<Status> unpacking = documentpackage::unpackOnWorker(
        packagePath, copyPath, packageKey,
        documentpackage::limitsForRecord(recordSize, m_settings.maxDocumentSize, QFileInfo(packagePath).size()));
    Status unpacked = co_await unpacking;
    QFile::remove(packagePath);
    if (!unpacked) {
        fail(unpacked.error());
        co_return;
    }
    // Whoever fetched it, the copy of a published document is never changed in place.
    QCoro::Task<> protecting = denyWriteAccessToDocument(copyPath);
    co_await protecting;
}

QCoro::Task<> DocumentServices::sweepWorkFiles(QString appDirectory)
{
    if (appDirectory.isEmpty() || !QDir::isAbsolutePath(appDirectory))
        co_return;
    QFuture<int> sweeping = QtConcurrent::run([appDirectory] { return WorkFolder::sweepTree(appDirectory); });
    const int removed = co_await sweeping;
    (void)removed;
}

QCoro::Task<std::optional<QString>> DocumentServices::fetchLocalCopy(BXVersionDocument document, QString caseId,
                                                                   QString versionId, QString appDirectory, QByteArray key)
{
    const Result<QString> path =
        StorageLayout::localCopy(appDirectory, caseId, versionId, document.versionDocumentId, document.extension);
    if (!path)
        co_return std::nullopt;
    if (!documentpackage::isWholeCopy(*path)) {
        // A copy cut short by a crash goes first, so that only a whole one is ever used.
        QFile::remove(*path);
        const QFileInfo copy(*path);
        QCoro::Task<> fetching = downloadFile(document.reference, copy.path(), copy.fileName(), key, document.size);
        co_await fetching;
        if (!documentpackage::isWholeCopy(*path))
            co_return std::nullopt;
    }
    QCoro::Task<> protecting = denyWriteAccessToDocument(*path);
    co_await protecting;
    co_return QString(*path);
}

bool DocumentServices::bringsNothingNew(const std::vector<BXVersionDocument>& documents,
                                        const std::vector<BXVersionUser>& recipients)
{
    if (documents.empty() || recipients.size() == 1)
        return true;
    const bool newDocument = std::any_of(documents.begin(), documents.end(), [](const BXVersionDocument& d) {
        return d.status != DocumentStatus::Removed && d.status != DocumentStatus::Unchanged;
    });
    const bool newRecipient = std::any_of(recipients.begin(), recipients.end(), [](const BXVersionUser& r) {
        return r.status != RecipientStatus::Removed && r.status != RecipientStatus::CarriedOver;
    });
    return !newDocument && !newRecipient;
}

QCoro::Task<std::optional<int>> DocumentServices::countChanges(BXVersionDocument earlier, QString earlierVersionId,
                                                               BXVersionDocument later, QString laterVersionId,
                                                               QString caseId, QString appDirectory, QByteArray key)
{
    const QString extension = later.extension;
    QCoro::Task<std::optional<QString>> fetchingEarlier =
        fetchLocalCopy(std::move(earlier), caseId, std::move(earlierVersionId), appDirectory, key);
    const std::optional<QString> earlierFile = co_await fetchingEarlier;
    if (!earlierFile)
        co_return std::nullopt;
    QCoro::Task<std::optional<QString>> fetchingLater =
        fetchLocalCopy(std::move(later), caseId, std::move(laterVersionId), appDirectory, key);
    const std::optional<QString> laterFile = co_await fetchingLater;
    if (!laterFile)
        co_return std::nullopt;
    QFuture<std::optional<int>> counting = QtConcurrent::run(
        [old = *earlierFile, fresh = *laterFile, extension] { return compare::countChanges(old, fresh, extension); });
    const std::optional<int> changes = co_await counting;
    co_return changes;
}

} // namespace bx
