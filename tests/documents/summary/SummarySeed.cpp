/*
 * Writes a document's bytes to disk and, when asked for a stored copy, packs and uploads them
 * before the record is made. The ids taken from the version lead to both the local path and the
 * remote one. The upload's result becomes the reference, so the call to TestData comes last.
 * Errors from the path, write, pack and upload steps throw through one helper.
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
[[noreturn]] void stop(const QString& what, const Error& error)
{
    throw std::runtime_error((what + QStringLiteral(": ") + error.text()).toStdString());
}
} // namespace

QDateTime march4(int hour, int minute, int second)
{
    return QDateTime(QDate(2024, 3, 4), QTime(hour, minute, second), Qt::LocalTime);
}

SummarySeed::SummarySeed(LocalCloud& cloud, QString appDirectory, QByteArray key)
    : TestData(cloud.store()), m_cloud(cloud), m_appDirectory(std::move(appDirectory)), m_key(std::move(key))
{
}

QString SummarySeed::localCopy(const BXVersionDocument& document) const
{
    auto path = StorageLayout::localCopy(m_appDirectory, document.caseId, document.versionId,
                                         document.versionDocumentId, document.extension);
    if (!path)
        stop(QStringLiteral("local copy of ") + document.versionDocumentId, path.error());
    return *path;
}

BXVersionDocument SummarySeed::document(const BXVersion& version, DocumentFields fields, const QByteArray& content, Copy copy)
{
    // Ids and size set by the caller are overwritten, so the record agrees with the version and
    // the content.
    fields.caseId = version.caseId;
    fields.versionId = version.versionId;
    fields.size = content.size();
    const BXVersionDocument d = make(fields);
    if (copy != Copy::Nowhere) {
        const QString local = localCopy(d);
        QDir().mkpath(QFileInfo(local).path());
        QFile out(local);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(content) != content.size())
            stop(QStringLiteral("writing ") + local, Error(out.errorString()));
        // Closing flushes buffered bytes; pack() opens the file by its path and would otherwise
        // miss them.
        out.close();
        if (copy == Copy::Stored) {
            auto remote = StorageLayout::remotePackage(d.caseId, d.versionId, d.versionDocumentId, d.extension);
            if (!remote)
                stop(QStringLiteral("package path"), remote.error());
            // Deleted with the package at the end of this block, by which time the upload has been
            // awaited.
            QTemporaryDir scratch;
            const QString package = scratch.filePath(QStringLiteral("package"));
            if (Status packed = documentpackage::pack(local, package, m_key); !packed)
                stop(QStringLiteral("packing ") + local, packed.error());
            auto uploaded = await(m_cloud.storage().upload(*remote, package));
            if (!uploaded)
                stop(QStringLiteral("uploading ") + *remote, uploaded.error());
            fields.reference = *uploaded;
            // Only now can the plain file go: pack() reads it, and a Stored document must leave no
            // local copy.
            QFile::remove(local);
        }
    }
    return TestData::document(version, fields);
}

} // namespace bx::test
