#pragma once

#include "store/cloud/ObjectStorage.h"

#include <QCborMap>

#include <chrono>

namespace bx {

class ServerConnection;

/// Object storage of a brixel-server. Files travel in chunks of at most wire::MaxChunkBytes
/// through one fixed buffer, so neither side ever holds an object whole. A download is written
/// to a temporary file beside `localFile` and renamed into place once complete. An upload
/// whose chunk or finish found no server answering sends that step again a few times (the
/// server takes a step sent twice once), and otherwise fails: the object is then absent, never
/// part of it. The connection outlives this object and its tasks.
class ServerObjectStorage : public ObjectStorage
{
public:
    explicit ServerObjectStorage(ServerConnection& connection) : m_connection(connection) {}

    QCoro::Task<Result<QString>> upload(QString path, QString localFile) override;
    QCoro::Task<Status> download(QString path, QString localFile) override;
    QCoro::Task<Status> remove(QString path) override;

    /// Tries of one step of an upload while no server answers, and the wait after the first.
    static constexpr int UploadStepTries = 4;
    static constexpr std::chrono::milliseconds FirstRetryWait{250};

private:
    QCoro::Task<Result<QCborMap>> uploadStep(QString path, QCborMap body);

    ServerConnection& m_connection;
};

} // namespace bx
