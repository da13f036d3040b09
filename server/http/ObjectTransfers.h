#pragma once

#include "lib/base/Result.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

namespace bx {

class ObjectStorage;

/// Objects in chunks between clients and the back end's storage. Every upload and download
/// belongs to the account that started it. Error codes the client relies on: "not-found" for an
/// unknown transfer, "out-of-order" for a chunk not at the end of its upload, "too-large",
/// "incomplete" for a finish whose size disagrees, "object-changed" when a download must start
/// again.
class ObjectTransfers
{
public:
    virtual ~ObjectTransfers() = default;

    struct Chunk
    {
        QByteArray bytes;
        qint64 size = 0;
        QString tag;
    };

    virtual QCoro::Task<Result<QString>> startUpload(QString uid, QString path) = 0;
    /// Appends a chunk at `offset`, the end of the upload. The same chunk sent again (its
    /// answer lost on the way) is taken once.
    virtual QCoro::Task<Status> appendChunk(QString uid, QString upload, qint64 offset, QByteArray bytes) = 0;
    /// The path of the finished upload, once its size is the one announced.
    virtual QCoro::Task<Result<QString>> finishUpload(QString uid, QString upload, qint64 size) = 0;
    /// A chunk of the object at `path` from `offset`; an empty tag starts a download.
    virtual QCoro::Task<Result<Chunk>> readChunk(QString uid, QString path, qint64 offset, QString tag) = 0;
    /// Removes what transfers that stopped half-way left behind.
    virtual void sweep() = 0;
};

/// Objects in chunks over any ObjectStorage. An upload grows a file in the staging folder, one
/// chunk after the other, and goes to the storage whole when finished; a download copies the
/// object into the staging folder once (so every chunk comes from one version of it) and
/// serves chunks from that copy under a tag. The staging folder is shared by the processes of
/// a deployment, so any of them serves the next chunk. Uploads and downloads belong to the
/// account that started them; staged files older than StaleSeconds are removed.
class StagedObjectTransfers : public ObjectTransfers
{
public:
    static constexpr qint64 StaleSeconds = 3600;

    StagedObjectTransfers(ObjectStorage& storage, QString stagingFolder);

    QCoro::Task<Result<QString>> startUpload(QString uid, QString path) override;
    QCoro::Task<Status> appendChunk(QString uid, QString upload, qint64 offset, QByteArray bytes) override;
    QCoro::Task<Result<QString>> finishUpload(QString uid, QString upload, qint64 size) override;
    QCoro::Task<Result<Chunk>> readChunk(QString uid, QString path, qint64 offset, QString tag) override;
    /// Removes staged files older than StaleSeconds.
    void sweep() override;

private:
    [[nodiscard]] QString stagedFile(const QString& id) const;
    Result<QString> owner(const QString& id, const QString& uid, const QString& path = {}) const;

    ObjectStorage& m_storage;
    QString m_folder;
};

} // namespace bx
