#include "PgDocumentStore.h"

#include "server/Migrator.h"
#include "server/PgLiveQuery.h"
#include "store/cloud/DocumentId.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

namespace bx {

Result<std::unique_ptr<PgDocumentStore>> PgDocumentStore::open(const QString& url, Options options)
{
    auto pool = std::make_shared<PgPool>(url, options.connections);
    {
        auto lease = pool->acquire();
        if (!lease)
            return lease.error();
        auto version = schemaVersion(**lease);
        if (!version)
            return version.error();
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
    m_workers.setMaxThreadCount(std::max(1, options.connections));
    m_workers.setExpiryTimeout(30000);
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
    if (collection.isEmpty())
        co_return Error(QStringLiteral("a collection name is required"), QStringLiteral("invalid-argument"));
    co_return generateDocumentId();
}

// GCC 12 may destroy temporaries inside a co_await expression twice, so every awaited future
// and every callable handed to a worker is a named local first. Nothing of `this` is used after
// a wait: the store may be gone when the finished work is delivered.
QCoro::Task<Status> PgDocumentStore::write(std::function<Status(PgDocumentDatabase&)> work)
{
    auto database = m_database;
    std::function<Status()> job = [database, work] { return work(*database); };
    QFuture<Status> future = QtConcurrent::run(&m_workers, job);
    Status outcome = co_await future;
    co_return outcome;
}

QCoro::Task<Status> PgDocumentStore::set(QString collection, QString id, Document data)
{
    std::function<Status(PgDocumentDatabase&)> work = [collection, id, data](PgDocumentDatabase& db) {
        return db.set(collection, id, data);
    };
    Status outcome = co_await write(work);
    co_return outcome;
}

QCoro::Task<Status> PgDocumentStore::update(QString collection, QString id, Document fields)
{
    std::function<Status(PgDocumentDatabase&)> work = [collection, id, fields](PgDocumentDatabase& db) {
        return db.update(collection, id, fields);
    };
    Status outcome = co_await write(work);
    co_return outcome;
}

QCoro::Task<Result<bool>> PgDocumentStore::updateIf(QString collection, QString id, Document expected, Document fields)
{
    auto database = m_database;
    std::function<Result<bool>()> job = [database, collection, id, expected, fields] {
        return database->updateIf(collection, id, expected, fields);
    };
    QFuture<Result<bool>> future = QtConcurrent::run(&m_workers, job);
    Result<bool> outcome = co_await future;
    co_return outcome;
}

QCoro::Task<Status> PgDocumentStore::remove(QString collection, QString id)
{
    std::function<Status(PgDocumentDatabase&)> work = [collection, id](PgDocumentDatabase& db) {
        return db.remove(collection, id);
    };
    Status outcome = co_await write(work);
    co_return outcome;
}

QCoro::Task<Result<DocumentSnapshot>> PgDocumentStore::get(QString collection, QString id)
{
    auto database = m_database;
    std::function<Result<DocumentSnapshot>()> job = [database, collection, id] { return database->get(collection, id); };
    QFuture<Result<DocumentSnapshot>> future = QtConcurrent::run(&m_workers, job);
    Result<DocumentSnapshot> snapshot = co_await future;
    co_return snapshot;
}

QCoro::Task<Result<QueryResult>> PgDocumentStore::query(Query query)
{
    // Awaiting a future hands over a copy of its result; a large result comes through a shared
    // pointer instead and is moved out.
    auto database = m_database;
    using Shared = std::shared_ptr<Result<QueryResult>>;
    std::function<Shared()> job = [database, query] { return std::make_shared<Result<QueryResult>>(database->query(query)); };
    QFuture<Shared> future = QtConcurrent::run(&m_workers, job);
    Shared shared = co_await future;
    Result<QueryResult> result = std::move(*shared);
    co_return result;
}

std::unique_ptr<LiveQuery> PgDocumentStore::listen(Query query)
{
    return std::make_unique<PgLiveQuery>(std::move(query), QPointer<PgChangeListener>(m_listener.get()));
}

} // namespace bx
