#pragma once

#include "lib/base/Result.h"
#include "server/PgPool.h"
#include "store/cloud/ObjectStorage.h"

#include <QByteArray>
#include <QString>
#include <QThreadPool>

#include <memory>

namespace bx {

/// Stored objects in the server's database: the tables "objects" and "object_chunks". An object
/// is written and read one chunk (at most MaxChunkBytes) at a time, so no process ever holds a
/// whole object. An upload collects its chunks under a private name and becomes the object in
/// one transaction once complete: a reader sees the old object or the new one, never a part,
/// and an upload that stops half-way leaves no object behind (only its private rows, which
/// removeStaleUploads clears).
///
/// Every call blocks on a pooled connection; any thread.
class PgObjects
{
public:
    static constexpr qint64 MaxChunkBytes = 1 << 20;

    explicit PgObjects(std::shared_ptr<PgPool> pool);

    /// A path of "/"-separated non-empty segments, none of them "." or "..", without "\\" or
    /// control characters, at most 1024 bytes.
    static bool isValidPath(const QString& path);

    /// Starts an upload; its id names it in the calls below.
    Result<QString> startUpload();
    /// Stores chunk `n` (counted from 0) of an upload; a chunk sent again replaces itself.
    Status putChunk(const QString& uploadId, qint64 n, const QByteArray& bytes);
    /// Makes the upload the object at `path` (replacing one there) when its chunks are 0..k
    /// without a gap and hold `size` bytes together; otherwise an error and nothing changes.
    Status finishUpload(const QString& uploadId, const QString& path, qint64 size);
    /// Drops the rows of uploads started more than `ageSeconds` ago and never finished.
    Status removeStaleUploads(qint64 ageSeconds);

    /// Size, chunk count and generation of a complete object; "not-found" when there is none.
    /// The generation changes whenever the object is replaced.
    struct Info
    {
        qint64 size = 0;
        qint64 chunks = 0;
        QString generation;
    };
    Result<Info> info(const QString& path);
    /// Chunk `n` of the object while it is still of `generation` ("aborted" once replaced), so
    /// a reader never mixes the chunks of two objects.
    Result<QByteArray> chunk(const QString& path, qint64 n, const QString& generation);
    Status remove(const QString& path);

private:
    /// One statement on a connection of the pool.
    Result<PgRows> exec(const QByteArray& sql, const PgParams& params = {});
    std::shared_ptr<PgPool> m_pool;
};

/// The object storage interface over PgObjects, for code of the server process that works
/// with local files (and for comparing with the local cloud): files go in and out piece by
/// piece on the storage's worker threads; a download is written under a temporary name and
/// renamed once complete.
class PgObjectStorage : public ObjectStorage
{
public:
    explicit PgObjectStorage(std::shared_ptr<PgPool> pool, int workers = 2);
    ~PgObjectStorage() override;

    QCoro::Task<Result<QString>> upload(QString path, QString localFile) override;
    QCoro::Task<Status> download(QString path, QString localFile) override;
    QCoro::Task<Status> remove(QString path) override;

    [[nodiscard]] PgObjects& objects() const { return *m_objects; }

private:
    std::shared_ptr<PgObjects> m_objects;
    QThreadPool m_workers;
};

} // namespace bx
