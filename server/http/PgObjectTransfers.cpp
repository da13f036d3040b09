/*
 * Passes transfer calls to PgObjects on a small thread pool and hands each result back as a task.
 * The jobs copy their arguments and hold their own reference to the PgObjects, so they use nothing
 * of this object. What keeps the chunks of a download to one version of the object is its
 * generation, which serves as the tag.
 */
#include "PgObjectTransfers.h"

#include "store/cloud/WorkerCall.h"

namespace bx {

PgObjectTransfers::PgObjectTransfers(std::shared_ptr<PgObjects> objects, int workers) : m_objects(std::move(objects))
{
    m_workers.setMaxThreadCount(std::max(1, workers));
}

PgObjectTransfers::~PgObjectTransfers()
{
    m_workers.waitForDone();
}

QCoro::Task<Result<QString>> PgObjectTransfers::startUpload(QString uid, QString path)
{
    std::shared_ptr<PgObjects> objects = m_objects;
    return onWorker<Result<QString>>(m_workers, [objects, uid, path] { return objects->startUpload(uid, path); });
}

QCoro::Task<Status> PgObjectTransfers::appendChunk(QString uid, QString upload, qint64 offset, QByteArray bytes)
{
    std::shared_ptr<PgObjects> objects = m_objects;
    // PgObjects takes the upload before the account, the reverse of this interface. Both are
    // QStrings, so the compiler would not notice a swap.
    return onWorker<Status>(m_workers, [objects, uid, upload, offset, bytes] { return objects->putChunk(upload, uid, offset, bytes); });
}

QCoro::Task<Result<QString>> PgObjectTransfers::finishUpload(QString uid, QString upload, qint64 size)
{
    std::shared_ptr<PgObjects> objects = m_objects;
    return onWorker<Result<QString>>(m_workers, [objects, uid, upload, size] { return objects->finishUpload(upload, uid, size); });
}

QCoro::Task<Result<ObjectTransfers::Chunk>> PgObjectTransfers::readChunk(QString uid, QString path, qint64 offset, QString tag)
{
    (void)uid; // every chunk of a download is held to the access rules on its own
    std::shared_ptr<PgObjects> objects = m_objects;
    return onWorker<Result<Chunk>>(m_workers, [objects, path, offset, tag]() -> Result<Chunk> {
        QString generation = tag;
        Result<PgObjects::Info> info = objects->info(path);
        if (!info)
            return info.error();
        // An empty tag takes the generation just looked up; a later call reads with the one it was
        // given, so an object replaced in between ends in "aborted" and not in mixed bytes.
        if (generation.isEmpty()) {
            if (offset != 0)
                return Error(QStringLiteral("a download starts at 0"), QStringLiteral("malformed"));
            generation = info->generation;
        }
        Result<QByteArray> bytes = objects->read(path, offset, generation);
        if (!bytes) {
            if (bytes.error().code == QLatin1String("aborted"))
                return Error(QStringLiteral("the object changed during the download; start again"), QStringLiteral("object-changed"));
            return bytes.error();
        }
        return Chunk{*bytes, info->size, generation};
    });
}

// Runs on the calling thread, unlike the other calls, and drops the result.
void PgObjectTransfers::sweep()
{
    (void)m_objects->removeStaleUploads(StaleSeconds);
}

} // namespace bx
