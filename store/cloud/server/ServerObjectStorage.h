#pragma once

#include "store/cloud/ObjectStorage.h"

namespace bx {

class ServerConnection;

/// Object storage of a brixel-server. Files travel in chunks of at most wire::MaxChunkBytes
/// through one fixed buffer, so neither side ever holds an object whole. A download is written
/// to a temporary file beside `localFile` and renamed into place once complete. The connection
/// outlives this object and its tasks.
class ServerObjectStorage : public ObjectStorage
{
public:
    explicit ServerObjectStorage(ServerConnection& connection) : m_connection(connection) {}

    QCoro::Task<Result<QString>> upload(QString path, QString localFile) override;
    QCoro::Task<Status> download(QString path, QString localFile) override;
    QCoro::Task<Status> remove(QString path) override;

private:
    ServerConnection& m_connection;
};

} // namespace bx
