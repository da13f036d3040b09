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

    /// Bytes of objects an owner may hold, complete ones and uploads together (0: no limit; an
    /// upload without an owner is never limited). A chunk that would take an owner over it is
    /// refused with "quota-exceeded" and its whole upload is dropped, so nothing of it stays.
    /// An object that an upload replaces counts only once. Set before use.
    void setQuota(qint64 bytes) { m_quota = bytes; }

    /// A path of "/"-separated non-empty segments, none of them "." or "..", without "\\" or
    /// control characters, at most 1024 bytes.
    static bool isValidPath(const QString& path);

    /// Starts an upload by `owner` that becomes the object at `target`; its id names it below.
    Result<QString> startUpload(const QString& owner, const QString& target);
    /// Appends a chunk to an upload of `owner`; `offset` must be where the upload ends
    /// ("out-of-order" otherwise). The last chunk sent again with the same bytes at the same
    /// offset (a retry after a lost answer) is taken once, never doubled.
    Status putChunk(const QString& uploadId, const QString& owner, qint64 offset, const QByteArray& bytes);
    /// Makes the upload the object at its target (replacing one there) when it holds `size`
    /// bytes ("incomplete" otherwise, and nothing changes); the target. Asked again for a
    /// finished upload, it answers the same without changing anything.
    Result<QString> finishUpload(const QString& uploadId, const QString& owner, qint64 size);
    /// Drops the rows of uploads started more than `ageSeconds` ago, finished or not.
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
    /// The bytes of the object from `offset` to the end of the chunk that holds it, while the
    /// object is still of `generation` ("aborted" once replaced), so a reader never mixes two
    /// objects; empty at the object's end.
    Result<QByteArray> read(const QString& path, qint64 offset, const QString& generation);
    Status remove(const QString& path);

private:
    /// One statement on a connection of the pool.
    Result<PgRows> exec(const QByteArray& sql, const PgParams& params = {});
    std::shared_ptr<PgPool> m_pool;
    qint64 m_quota = 0;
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
