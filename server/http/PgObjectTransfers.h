#pragma once

#include "server/PgObjects.h"
#include "server/http/ObjectTransfers.h"

#include <QThreadPool>

#include <memory>

namespace bx {

/// Objects in chunks straight into and out of the server's database (PgObjects): an upload's
/// chunks are rows under a private name until it is finished, a download's tag is the object's
/// generation. Nothing lives in the process, so any server process serves any chunk. Starting
/// an upload and appending a chunk run on the calling thread; finishing and reading run on the
/// workers.
class PgObjectTransfers : public ObjectTransfers
{
public:
    static constexpr qint64 StaleSeconds = 3600;

    explicit PgObjectTransfers(std::shared_ptr<PgObjects> objects, int workers = 2);
    ~PgObjectTransfers() override;

    Result<QString> startUpload(const QString& uid, const QString& path) override;
    Status appendChunk(const QString& uid, const QString& upload, qint64 offset, const QByteArray& bytes) override;
    QCoro::Task<Result<QString>> finishUpload(QString uid, QString upload, qint64 size) override;
    QCoro::Task<Result<Chunk>> readChunk(QString uid, QString path, qint64 offset, QString tag) override;
    void sweep() override;

private:
    std::shared_ptr<PgObjects> m_objects;
    QThreadPool m_workers;
};

} // namespace bx
