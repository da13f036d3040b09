#pragma once

#include "documents/PdfConversion.h"
#include "lib/base/Result.h"
#include "store/cloud/DeploymentSettings.h"
#include "store/Timestamp.h"
#include "store/records/BXCase.h"
#include "store/records/BXVersion.h"
#include "store/records/BXVersionDocument.h"
#include "store/records/BXVersionUser.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include <utility>
#include <vector>

class QNetworkAccessManager;

namespace bx {

class Clock;
class DBServices;

/// What the document operations need of the deployment.
struct DocumentSettings
{
    /// The largest document a download unpacks, whatever its record says.
    qint64 maxDocumentSize = DeploymentSettings::DefaultMaxDocumentSize;
    PdfConversion pdfConversion;

    /// `readSettingsAsset` reads the CloudConvert settings asset (PdfConversion::SettingsAsset).
    static DocumentSettings fromDeployment(const DeploymentSettings& settings,
                                           std::function<Result<QByteArray>()> readSettingsAsset = {})
    {
        return {settings.maxDocumentSize, PdfConversion::fromDeployment(settings, std::move(readSettingsAsset))};
    }
};

/// Makes the HTTP client of one conversion; the conversion owns it until it ends, so it never
/// depends on the service or the frame outliving it.
using HttpClientFactory = std::function<std::unique_ptr<QNetworkAccessManager>()>;

/// The documents of versions: intake of files from disk, document status, sending a version
/// (pack, encrypt, upload), downloading a document and turning a PDF into text.
///
/// It works through the store service and follows its failure convention (DBServices): an
/// operation reports its own failures to the crash reports and returns its neutral value. The
/// store service and the clock are the caller's and outlive this service and its tasks;
/// everything runs on the thread that made it, heavy work on workers.
class DocumentServices
{
public:
    /// `http`: the HTTP client of each CloudConvert conversion; unset, a plain QNetworkAccessManager.
    DocumentServices(DBServices& services, const Clock& clock, DocumentSettings settings = {},
                     HttpClientFactory http = {});
    DocumentServices(const DocumentServices&) = delete;
    DocumentServices& operator=(const DocumentServices&) = delete;

    [[nodiscard]] DBServices& services() const { return m_services; }
    [[nodiscard]] const DocumentSettings& settings() const { return m_settings; }

    // Every path is built through StorageLayout from checked ids and extensions; a record that
    // fails the check takes the operation's failure path and nothing is read or written
    // outside the application folder.

    /// A file as the native file picker delivers it.
    struct InputFile
    {
        /// The file's base name with its extension.
        QString name;
        QString path;
        qint64 size = 0;
    };
    /// A file name split at its last ".": {name, extension}; extension "-" when the name holds
    /// no ".". "report.final.docx" gives {"report.final", "docx"}, ".profile" {"", "profile"}.
    static std::pair<QString, QString> splitFileName(const QString& fileName);

    /// For each file in order: a record (status and orgStatus 1, reference "-", created and
    /// lastUpdated now) and a write-protected local copy <appDirectory>/<caseId>/<versionId>/<K>[.ext].
    /// A failing file is reported and the next one handled; a record written before the
    /// failure stays.
    QCoro::Task<> newFilesFromOS(std::vector<InputFile> files, QString caseId, QString versionId, QString appDirectory);
    /// Replaces the document's local copy with each file: a carried-over document (orgStatus 4)
    /// gets status 2 and lastUpdated now, a newly added one (orgStatus 1) keeps its record. The
    /// new copy keeps the document's own local name, <id>[.<the record's extension>], and takes
    /// the old copy's place in one rename (a failed copy leaves the old one), write-protected.
    /// name, extension, size and created stay.
    QCoro::Task<> updateDocumentFromOS(std::vector<InputFile> files, QString caseId, QString versionId,
                                       BXVersionDocument document, QString appDirectory);
    /// Stores "status" 3; the local copy stays.
    QCoro::Task<> deleteVersionDocument(BXVersionDocument document);
    /// Stores "status" = the record's orgStatus.
    QCoro::Task<> undeleteVersionDocument(BXVersionDocument document);
    /// Makes the file read-only for owner, group and others (chmod a-w, as the system call).
    /// Reports nothing; a failure leaves the file as it was.
    static QCoro::Task<> denyWriteAccessToDocument(QString path);

    /// Publishes a draft: removes the recipient and document records added and removed again
    /// in the draft, makes every remaining recipient a participant of the version and the case
    /// (`theCase` and `version` are changed in place before the first suspension and not
    /// touched afterwards; the stored lists are joined with them, so nobody stored is dropped), packs and uploads every status 1 and 2 document under `key`, marks
    /// the sender received and everyone else unread, publishes the version and unlocks the
    /// case, every time written being one "now" in universal time.
    /// true when sent; false without a sender record (nothing logged, nothing uploaded) and on
    /// a failure while sending (reported; the version stays a draft and can be sent again).
    /// A failure while removing the cleaned-up recipient records is not handled here: it is
    /// the error of the result.
    QCoro::Task<Result<bool>> sendVersion(BXCase& theCase, BXVersion& version, std::vector<BXVersionUser> recipients,
                                          std::vector<BXVersionDocument> documents, QString appDirectory, QByteArray key);
    /// Fetches the package at `reference` and unpacks it under `key` into <folder>/<localName>
    /// (made atomically: the copy either stands complete or not at all) and write-protects the
    /// copy. `folder` is created when missing. `recordSize` is the document record's `size`:
    /// the package and the document may exceed it only by the room the archive takes around
    /// it, and never the settings' maxDocumentSize; there must be free space for them before anything is
    /// written. Any failure is reported and leaves no local copy and no package file.
    QCoro::Task<> downloadFile(QString reference, QString folder, QString localName, QByteArray key,
                               qint64 recordSize);
    /// The document's local copy <appDirectory>/<caseId>/<versionId>/<localName>, fetched first
    /// (downloadFile) when it is missing or cut short by a crash (documentpackage::isWholeCopy),
    /// and write-protected whoever placed it. Nothing for a
    /// record whose id or extension could lead outside its folder, and when there is still no
    /// copy afterwards (the download reported its failure).
    QCoro::Task<std::optional<QString>> fetchLocalCopy(BXVersionDocument document, QString caseId, QString versionId,
                                                       QString appDirectory, QByteArray key);
    /// The changed passages between two copies of a document (compare::countChanges), their
    /// local copies fetched first when missing; the comparison runs on a worker. Nothing when a
    /// copy cannot be had or the type is not one the comparison reads.
    QCoro::Task<std::optional<int>> countChanges(BXVersionDocument earlier, QString earlierVersionId,
                                                 BXVersionDocument later, QString laterVersionId, QString caseId,
                                                 QString appDirectory, QByteArray key);
    /// Whether a draft with these records (all of the version's records, the sender's
    /// included) would bring nothing new: no document at all, no recipient besides the sender,
    /// or no document and no recipient that was added or updated (only unchanged and removed
    /// ones). Such a draft is not sent.
    static bool bringsNothingNew(const std::vector<BXVersionDocument>& documents,
                                 const std::vector<BXVersionUser>& recipients);
    /// Removes what transfers of killed processes left in the application folder and its case
    /// and version folders: unpacking work folders (which hold the plain archive) and
    /// temporary ".part" files, once nobody holds them. Runs on a worker; never fails.
    static QCoro::Task<> sweepWorkFiles(QString appDirectory);

    // PDF conversion (PdfToText.cpp).

    /// Converts the PDF `pdfFile` to plain text and writes it to <targetFolder><documentId>.txt
    /// (`targetFolder` ends with the path separator), replacing a file of that name, with the
    /// converter of pdfConversion(). True when the text file has been written; false on every
    /// failure, which is logged (info level, never the key) and leaves no partial text file. It
    /// shows nothing and writes nothing to the crash reporter. The window stays responsive.
    QCoro::Task<bool> convertPdfToTxt(QString pdfFile, QString targetFolder, QString documentId);
    /// The conversion used from now on (the settings' until then).
    void setPdfConversion(PdfConversion conversion) { m_settings.pdfConversion = std::move(conversion); }
    [[nodiscard]] const PdfConversion& pdfConversion() const { return m_settings.pdfConversion; }

private:
    // The steps of sendVersion after its plan: each gives the first failure, unreported.
    QCoro::Task<Status> uploadDocuments(QString caseId, QString versionId, std::vector<BXVersionDocument> documents,
                                        QString appDirectory, QByteArray packageKey, Timestamp now);
    QCoro::Task<Status> writeReceipts(std::vector<BXVersionUser> recipients, Timestamp now);
    QCoro::Task<Status> publishVersion(QString versionId, QStringList participants, Timestamp now);
    QCoro::Task<Status> releaseCase(QString caseId, QString versionId, QStringList participants, Timestamp now);

    DBServices& m_services;
    const Clock& m_clock;
    DocumentSettings m_settings;
    HttpClientFactory m_http;
};

} // namespace bx
