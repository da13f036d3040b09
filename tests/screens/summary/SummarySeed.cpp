/*
 * Builds a case history in a local cloud by filling whole records and storing their JSON under the
 * given ids. Each record method returns what it stored, and a returned version is passed on to add
 * its documents and recipients, which take their case id, version id and times from it. Document
 * content additionally goes to the application folder or, packed, to the cloud's storage. A failed
 * store, file, packing or upload step ends in stop(), which throws.
 */
#include "SummarySeed.h"

#include "documents/DocumentPackage.h"
#include "store/DBServices.h"
#include "store/StorageLayout.h"
#include "store/cloud/local/LocalCloud.h"
#include "tests/support/TempCloud.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <stdexcept>

namespace bx::test {

namespace {
// Being noreturn, it lets callers use a result right after their check without an else branch. The
// text reads like "writing <collection>/<id>: <reason>".
[[noreturn]] void stop(const QString& what, const Error& error)
{
    throw std::runtime_error((what + QStringLiteral(": ") + error.text()).toStdString());
}
} // namespace

QDateTime march4(int hour, int minute, int second)
{
    // Local time keeps 09:00 reading as 09:00 in any time zone. Arguments outside the clock's
    // range raise no error: Qt replaces an invalid time with midnight, so a minute of 60 would
    // give 00:00.
    return QDateTime(QDate(2024, 3, 4), QTime(hour, minute, second), Qt::LocalTime);
}

SummarySeed::SummarySeed(LocalCloud& cloud, QString appDirectory, QByteArray key)
    : m_cloud(cloud), m_appDirectory(std::move(appDirectory)), m_key(std::move(key))
{
}

// Waits for the write to finish, so a record can be read as soon as the method that stored it
// returns.
void SummarySeed::put(const QString& collection, const QString& id, const Document& data)
{
    const Status written = await(m_cloud.store().set(collection, id, data));
    if (!written)
        stop(QStringLiteral("writing %1/%2").arg(collection, id), written.error());
}

BXUser SummarySeed::user(const QString& id, const QString& firstName, const QString& lastName)
{
    BXUser u;
    u.userId = id;
    // 08:00 lies before the versions the tests publish from 09:00 on.
    u.created = Timestamp::fromDateTime(march4(8, 0, 0));
    u.lastLogin = u.created;
    u.firstName = firstName;
    u.lastName = lastName;
    u.country = QStringLiteral("Germany");
    u.email = id + QStringLiteral("@example.invalid");
    u.company = QStringLiteral("-");
    u.telephone = QStringLiteral("-");
    u.language = QStringLiteral("en");
    put(DBServices::Users, id, u.toJson());
    return u;
}

BXCase SummarySeed::theCase(const QString& id, const QString& name, const QStringList& participants)
{
    BXCase c;
    c.caseId = id;
    // Stays "-" in the stored case even after versions are added, because version() writes only
    // its own record.
    c.lastVersion = QStringLiteral("-");
    c.name = name;
    c.keywords = name.split(QLatin1Char(' '));
    c.created = Timestamp::fromDateTime(march4(8, 0, 0));
    c.updated = c.created;
    c.open = true;
    c.lockOwner = QStringLiteral("-");
    c.participants = participants;
    put(DBServices::Cases, id, c.toJson());
    return c;
}

BXVersion SummarySeed::version(const QString& id, const QString& caseId, const QString& author,
                               const QStringList& participants, const QDateTime& published, const QString& note,
                               bool draft)
{
    BXVersion v;
    v.versionId = id;
    v.caseId = caseId;
    v.published = Timestamp::fromDateTime(published);
    // The version's name field holds the author, whose parts also become the keywords: "Ann Lee"
    // gives "Ann" and "Lee".
    v.name = author;
    v.note = note;
    v.keywords = author.split(QLatin1Char(' '));
    v.draft = draft;
    v.participants = participants;
    put(DBServices::Versions, id, v.toJson());
    return v;
}

// Only works out the path and creates nothing. It throws when the storage layout refuses one of
// the parts.
QString SummarySeed::localCopy(const BXVersionDocument& document) const
{
    auto path = StorageLayout::localCopy(m_appDirectory, document.caseId, document.versionId,
                                         document.versionDocumentId, document.extension);
    if (!path)
        stop(QStringLiteral("local copy of ") + document.versionDocumentId, path.error());
    return *path;
}

BXVersionDocument SummarySeed::document(const QString& id, const BXVersion& version, const QString& name,
                                        const QString& extension, qint64 status, const QByteArray& content, Copy copy)
{
    BXVersionDocument d;
    d.versionDocumentId = id;
    d.caseId = version.caseId;
    d.versionId = version.versionId;
    d.name = name;
    d.extension = extension;
    d.reference = QStringLiteral("-");
    d.created = version.published;
    d.lastUpdated = version.published;
    d.size = content.size();
    d.origin = id;
    d.status = status;
    d.orgStatus = status;

    // Nowhere skips all file work, so the extension is not checked and the reference stays "-",
    // while the size still records the length of the content.
    if (copy != Copy::Nowhere) {
        const QString local = localCopy(d);
        QDir().mkpath(QFileInfo(local).path());
        QFile out(local);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(content) != content.size())
            stop(QStringLiteral("writing ") + local, Error(out.errorString()));
        // Closing flushes the buffered bytes, so that pack(), which reads the file by its path,
        // finds the whole content.
        out.close();
        if (copy == Copy::Stored) {
            auto remote = StorageLayout::remotePackage(d.caseId, d.versionId, d.versionDocumentId, d.extension);
            if (!remote)
                stop(QStringLiteral("package path"), remote.error());
            // The package is needed only until the upload has been awaited; the folder and its
            // content go at the end of this block.
            QTemporaryDir scratch;
            const QString package = scratch.filePath(QStringLiteral("package"));
            if (Status packed = documentpackage::pack(local, package, m_key); !packed)
                stop(QStringLiteral("packing ") + local, packed.error());
            auto uploaded = await(m_cloud.storage().upload(*remote, package));
            if (!uploaded)
                stop(QStringLiteral("uploading ") + *remote, uploaded.error());
            d.reference = *uploaded;
            // With the local file gone, the content can be had only by downloading the package
            // named in the reference.
            QFile::remove(local);
        }
    }
    // Stored last, because the reference is known only once the upload is done.
    put(DBServices::VersionDocuments, id, d.toJson());
    return d;
}

BXVersionUser SummarySeed::recipient(const QString& id, const BXVersion& version, const QString& userId, bool sender,
                                     qint64 status)
{
    BXVersionUser r;
    r.id = id;
    r.userId = userId;
    r.caseId = version.caseId;
    r.versionId = version.versionId;
    r.sender = sender;
    r.received = version.published;
    // A sender has read their own version, while the others start with it unread.
    r.read = sender;
    r.status = status;
    r.orgStatus = status;
    put(DBServices::VersionUsers, id, r.toJson());
    return r;
}

} // namespace bx::test
