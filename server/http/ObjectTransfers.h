#pragma once

#include "lib/base/Result.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

namespace bx {

class ObjectStorage;

/// Objects in chunks over any ObjectStorage. An upload grows a file in the staging folder, one
/// chunk after the other, and goes to the storage whole when finished; a download copies the
/// object into the staging folder once (so every chunk comes from one version of it) and
/// serves chunks from that copy under a tag. The staging folder is shared by the processes of
/// a deployment, so any of them serves the next chunk. Uploads and downloads belong to the
/// account that started them; staged files older than StaleSeconds are removed.
class ObjectTransfers
{
public:
    static constexpr qint64 StaleSeconds = 3600;

    ObjectTransfers(ObjectStorage& storage, QString stagingFolder);

    Result<QString> startUpload(const QString& uid, const QString& path);
    Status appendChunk(const QString& uid, const QString& upload, qint64 offset, const QByteArray& bytes);
    /// The path of the upload and its staged file, checked against the expected size.
    QCoro::Task<Result<QString>> finishUpload(QString uid, QString upload, qint64 size);

    struct Chunk
    {
        QByteArray bytes;
        qint64 size = 0;
        QString tag;
    };
    /// A chunk of the object at `path` from `offset`; an empty tag starts a download.
    QCoro::Task<Result<Chunk>> readChunk(QString uid, QString path, qint64 offset, QString tag);

    /// Removes staged files older than StaleSeconds.
    void sweep();

private:
    [[nodiscard]] QString stagedFile(const QString& id) const;
    Result<QString> owner(const QString& id, const QString& uid, const QString& path = {}) const;

    ObjectStorage& m_storage;
    QString m_folder;
};

} // namespace bx
