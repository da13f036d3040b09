/*
 * Maps document operations to requests on the connection and hands live queries to the shared
 * channel. The single operations wait for one answer and pass its error on unchanged, or convert
 * the part of the map they need. listen() takes another path: it returns a query object at once,
 * and results reach it later over the WebSocket. Nothing is cached here, so each read asks the
 * server again.
 */
#include "ServerDocumentStore.h"

#include "store/cloud/server/LiveChannel.h"
#include "store/cloud/server/ServerConnection.h"
#include "store/cloud/server/WireProtocol.h"

namespace bx {

using namespace wire;

ServerDocumentStore::ServerDocumentStore(ServerConnection& connection, std::shared_ptr<LiveChannel> live)
    : m_connection(connection), m_live(std::move(live))
{
}

ServerDocumentStore::~ServerDocumentStore() = default;

// Serves set, update and remove, whose callers need only success or an error, so the answer's map
// is dropped.
QCoro::Task<Status> ServerDocumentStore::write(const char* path, QCborMap body)
{
    QCoro::Task<Result<QCborMap>> calling = m_connection.call(QString::fromLatin1(path), std::move(body));
    auto answer = co_await calling;
    if (!answer)
        co_return answer.error();
    co_return Status{};
}

QCoro::Task<Result<QString>> ServerDocumentStore::newDocumentId(QString collection)
{
    QCoro::Task<Result<QCborMap>> calling =
        m_connection.call(QString::fromLatin1(path::NewId), QCborMap{{key::Collection, collection}});
    auto answer = co_await calling;
    if (!answer)
        co_return answer.error();
    // An answer without an id gives an empty string as a success, not an error.
    co_return answer->value(key::Id).toString();
}

QCoro::Task<Status> ServerDocumentStore::set(QString collection, QString id, Document data)
{
    return write(path::Set, QCborMap{{key::Collection, collection}, {key::Id, id}, {key::Data, fromDocument(data)}});
}

QCoro::Task<Status> ServerDocumentStore::update(QString collection, QString id, Document fields)
{
    // The values travel under the key Fields, where set() uses Data; together with the path this
    // tells the server which kind of write is meant.
    return write(path::Update, QCborMap{{key::Collection, collection}, {key::Id, id}, {key::Fields, fromDocument(fields)}});
}

QCoro::Task<Result<bool>> ServerDocumentStore::updateIf(QString collection, QString id, Document expected, Document fields)
{
    QCoro::Task<Result<QCborMap>> calling = m_connection.call(
        QString::fromLatin1(path::UpdateIf), QCborMap{{key::Collection, collection},
                                                      {key::Id, id},
                                                      {key::Expected, fromDocument(expected)},
                                                      {key::Fields, fromDocument(fields)}});
    auto answer = co_await calling;
    if (!answer)
        co_return answer.error();
    // False is a successful answer saying that nothing was written, while a failed request comes
    // back as an error. Callers must check the two apart. A missing value also reads as false.
    co_return answer->value(key::Written).toBool();
}

QCoro::Task<Status> ServerDocumentStore::remove(QString collection, QString id)
{
    return write(path::Remove, QCborMap{{key::Collection, collection}, {key::Id, id}});
}

QCoro::Task<Result<DocumentSnapshot>> ServerDocumentStore::get(QString collection, QString id)
{
    QCoro::Task<Result<QCborMap>> calling =
        m_connection.call(QString::fromLatin1(path::Get), QCborMap{{key::Collection, collection}, {key::Id, id}});
    auto answer = co_await calling;
    if (!answer)
        co_return answer.error();
    co_return toSnapshot(*answer);
}

QCoro::Task<Result<QueryResult>> ServerDocumentStore::query(Query query)
{
    QCoro::Task<Result<QCborMap>> calling =
        m_connection.call(QString::fromLatin1(path::Query), QCborMap{{key::Query, fromQuery(query)}});
    auto answer = co_await calling;
    if (!answer)
        co_return answer.error();
    // Only the Documents value is converted here, whereas get() passes the whole answer map to its
    // conversion.
    co_return toResult(answer->value(key::Documents));
}

std::unique_ptr<LiveQuery> ServerDocumentStore::listen(Query query)
{
    // A live query runs without a limit: a caller that asks for 10 documents may receive more and
    // must cut the result itself. query() above sends the limit as given. The parameter is a copy,
    // so the caller's own query keeps its limit.
    query.limit.reset();
    return m_live->subscribe(std::move(query));
}

QCoro::Task<Result<std::optional<std::vector<qint64>>>> ServerDocumentStore::changeCounters(QStringList)
{
    // A success holding an empty optional, which callers must tell apart from both an error and an
    // empty list of counters. No request is sent.
    co_return std::optional<std::vector<qint64>>();
}

QCoro::Task<Result<std::optional<QStringList>>> ServerDocumentStore::changedSince(QString, qint64, qint64)
{
    // The empty optional means that changes are not known here; an empty list would claim that
    // nothing had changed.
    co_return std::optional<QStringList>();
}

} // namespace bx
