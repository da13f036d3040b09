#pragma once

#include "server/PgObjects.h"
#include "server/http/ObjectTransfers.h"

#include <QThreadPool>

#include <memory>

namespace bx {

/// Objects in chunks straight into and out of the server's database (PgObjects): an upload's
/// chunks are rows under a private name until it is finished, a download's tag is the object's
/// generation. Nothing lives in the process, so any server process serves any chunk. All the
/// database work runs on the workers and is awaited, so a slow transfer holds up no other
/// client of the process.
class PgObjectTransfers : public ObjectTransfers
{
public:
    static constexpr qint64 StaleSeconds = 3600;

    explicit PgObjectTransfers(std::shared_ptr<PgObjects> objects, int workers = 2);
    ~PgObjectTransfers() override;

    QCoro::Task<Result<QString>> startUpload(QString uid, QString path) override;
    QCoro::Task<Status> appendChunk(QString uid, QString upload, qint64 offset, QByteArray bytes) override;
    QCoro::Task<Result<QString>> finishUpload(QString uid, QString upload, qint64 size) override;
    QCoro::Task<Result<Chunk>> readChunk(QString uid, QString path, qint64 offset, QString tag) override;
    void sweep() override;

private:
    std::shared_ptr<PgObjects> m_objects;
    QThreadPool m_workers;
};

} // namespace bx
