/*
 * Turns the blocking calls of PgDocumentDatabase into awaitable tasks. An operation copies its
 * arguments and the shared database pointer into a lambda, hands that to the store's thread pool
 * and returns a task for the answer. open() makes the connection pool and checks the schema on one
 * connection before it builds the store, whose constructor then sets up the change listener on the
 * same workers. Live queries are tied to that listener, while ids and the two change-counter calls
 * are answered without the database.
 */
#include "PgDocumentStore.h"

#include "store/cloud/WorkerCall.h"

#include "server/Migrator.h"
#include "server/PgLiveQuery.h"
#include "store/cloud/DocumentId.h"


namespace bx {

Result<std::unique_ptr<PgDocumentStore>> PgDocumentStore::open(const QString& url, Options options)
{
    auto pool = std::make_shared<PgPool>(url, options.connections);
    {
        // The inner block ends the lease before the pool moves on into the database, so the schema
        // check keeps no connection for itself.
        auto lease = pool->acquire();
        if (!lease)
            return lease.error();
        auto version = schemaVersion(**lease);
        if (!version)
            return version.error();
        // The version was read without error here, so a value below 1, such as 0, means a
        // reachable database without a schema and gets its own error code.
        if (*version < 1)
            return Error(QStringLiteral("the database holds no Brixel schema; run brixel-server init first"),
                         QStringLiteral("failed-precondition"));
    }
    auto database = std::make_shared<PgDocumentDatabase>(std::move(pool));
    return std::unique_ptr<PgDocumentStore>(new PgDocumentStore(std::move(database), options));
}

PgDocumentStore::PgDocumentStore(std::shared_ptr<PgDocumentDatabase> database, const Options& options)
    : m_database(std::move(database))
{
    // One thread for each pooled connection: with 4, a fifth operation queues for a thread. Values
    // below 1 count as 1.
    m_workers.setMaxThreadCount(std::max(1, options.connections));
    m_workers.setExpiryTimeout(30000);
    // The listener keeps using the address of m_workers, so it comes after the thread pool is set
    // up and must be gone before it.
    m_listener = std::make_unique<PgChangeListener>(m_database->pool().url(), m_database, &m_workers, options.reconnectDelay);
}

PgDocumentStore::~PgDocumentStore()
{
    // The listener goes first, so no live query starts a run on the workers after the wait.
    m_listener.reset();
    m_workers.waitForDone();
}

QCoro::Task<Result<QString>> PgDocumentStore::newDocumentId(QString collection)
{
    // The collection is merely required to be named; the id does not depend on it.
    if (collection.isEmpty())
        co_return Error(QStringLiteral("a collection name is required"), QStringLiteral("invalid-argument"));
    co_return generateDocumentId();
}

// Each operation runs on a worker with what it captured; nothing of `this` is used once the work
// is handed over, since the store may be gone when the finished work is delivered.
QCoro::Task<Status> PgDocumentStore::write(std::function<Status(PgDocumentDatabase&)> work)
{
    // Naming m_database inside the lambda would capture `this`, hence the local copy, which also
    // keeps the database alive until the work ends.
    auto database = m_database;
    return onWorker<Status>(m_workers, [database, work] { return work(*database); });
}

QCoro::Task<Status> PgDocumentStore::set(QString collection, QString id, Document data)
{
    return write([collection, id, data](PgDocumentDatabase& db) { return db.set(collection, id, data); });
}

QCoro::Task<Status> PgDocumentStore::update(QString collection, QString id, Document fields)
{
    return write([collection, id, fields](PgDocumentDatabase& db) { return db.update(collection, id, fields); });
}

QCoro::Task<Result<bool>> PgDocumentStore::updateIf(QString collection, QString id, Document expected, Document fields)
{
    auto database = m_database;
    // Does not go through the private write(), whose Status could not carry back whether the
    // update was made.
    return onWorker<Result<bool>>(m_workers, [database, collection, id, expected, fields] {
        return database->updateIf(collection, id, expected, fields);
    });
}

QCoro::Task<Status> PgDocumentStore::remove(QString collection, QString id)
{
    return write([collection, id](PgDocumentDatabase& db) { return db.remove(collection, id); });
}

QCoro::Task<Result<DocumentSnapshot>> PgDocumentStore::get(QString collection, QString id)
{
    auto database = m_database;
    return onWorker<Result<DocumentSnapshot>>(m_workers, [database, collection, id] { return database->get(collection, id); });
}

QCoro::Task<Result<QueryResult>> PgDocumentStore::query(Query query)
{
    auto database = m_database;
    return onWorkerMoved<Result<QueryResult>>(m_workers, [database, query] { return database->query(query); });
}

QCoro::Task<Result<bool>> PgDocumentStore::write(DocumentWrite write, DocumentConditions conditions)
{
    auto database = m_database;
    return onWorker<Result<bool>>(m_workers, [database, write, conditions]() -> Result<bool> {
        Status written;
        // UpdateIf returns from inside the switch because its own bool is the answer; the other
        // kinds leave a Status, which becomes true or its error below.
        switch (write.kind) {
        case DocumentWrite::Kind::Set: written = database->set(write.collection, write.id, write.data, conditions); break;
        case DocumentWrite::Kind::Update: written = database->update(write.collection, write.id, write.data, conditions); break;
        case DocumentWrite::Kind::UpdateIf:
            return database->updateIf(write.collection, write.id, write.expected, write.data, conditions);
        case DocumentWrite::Kind::Remove: written = database->remove(write.collection, write.id, conditions); break;
        }
        if (!written)
            return written.error();
        return true;
    });
}

std::unique_ptr<LiveQuery> PgDocumentStore::listen(Query query)
{
    // The QPointer turns null when the destructor resets m_listener, which is how a query that
    // outlives the store notices.
    return std::make_unique<PgLiveQuery>(std::move(query), QPointer<PgChangeListener>(m_listener.get()));
}

QCoro::Task<Result<std::optional<std::vector<qint64>>>> PgDocumentStore::changeCounters(QStringList)
{
    // A success around an empty optional, which differs both from an error and from an empty list
    // of counters.
    co_return std::optional<std::vector<qint64>>();
}

QCoro::Task<Result<std::optional<QStringList>>> PgDocumentStore::changedSince(QString, qint64, qint64)
{
    // An empty list in its place would read as "nothing changed".
    co_return std::optional<QStringList>();
}

} // namespace bx
