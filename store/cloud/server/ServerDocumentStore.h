#pragma once

#include "store/cloud/DocumentStore.h"

#include <memory>

namespace bx {

class LiveChannel;
class ServerConnection;

/// The document store of a brixel-server: each operation is one request, each live query a
/// subscription on the instance's live WebSocket. The connection outlives this object and its
/// tasks; live queries may outlive both (they then stay silent).
class ServerDocumentStore : public DocumentStore
{
public:
    ServerDocumentStore(ServerConnection& connection, std::shared_ptr<LiveChannel> live);
    ~ServerDocumentStore() override;

    QCoro::Task<Result<QString>> newDocumentId(QString collection) override;
    QCoro::Task<Status> set(QString collection, QString id, Document data) override;
    QCoro::Task<Status> update(QString collection, QString id, Document fields) override;
    QCoro::Task<Result<bool>> updateIf(QString collection, QString id, Document expected, Document fields) override;
    QCoro::Task<Status> remove(QString collection, QString id) override;
    QCoro::Task<Result<DocumentSnapshot>> get(QString collection, QString id) override;
    QCoro::Task<Result<QueryResult>> query(Query query) override;
    std::unique_ptr<LiveQuery> listen(Query query) override;
    /// Nothing: the server shows each user only the documents its access rules allow, and a
    /// counter of a whole collection would tell one user of another's writes.
    QCoro::Task<Result<std::optional<std::vector<qint64>>>> changeCounters(QStringList collections) override;
    /// Nothing, as changeCounters.
    QCoro::Task<Result<std::optional<QStringList>>> changedSince(QString collection, qint64 since, qint64 upTo) override;

private:
    QCoro::Task<Status> write(const char* path, QCborMap body);

    ServerConnection& m_connection;
    std::shared_ptr<LiveChannel> m_live;
};

} // namespace bx
