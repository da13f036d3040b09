/*
 * Runs document reads and writes on a pool of worker threads and hands the results back through
 * coroutines, while live queries run synchronously from the event loop. A finished write nudges
 * the watcher, which compares the database's per-collection counters with those it saw last and
 * refreshes the live queries of collections whose counter moved. The same comparison runs on a
 * timer, which is how commits of other processes are noticed. Jobs and live queries share
 * ownership of the database and reach the watcher through a QPointer, so they can outlast the
 * store.
 */
#include "LocalDocumentStore.h"

#include "store/cloud/WorkerCall.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>

namespace bx {

ChangeWatcher::ChangeWatcher(std::shared_ptr<LocalDocumentDatabase> database, int intervalMs)
    : m_database(std::move(database))
{
    m_poll.setInterval(intervalMs);
    connect(&m_poll, &QTimer::timeout, this, &ChangeWatcher::check);
}

// The first query also starts the timer. A commit made after the counters are read here still
// shows up as a difference at the next check, so nothing falls between this and the query's first
// run.
void ChangeWatcher::add(LocalLiveQuery* query)
{
    if (m_queries.empty()) {
        // Start from the current counters so that the first poll does not re-run everything.
        if (auto counters = m_database->changeCounters())
            m_counters = std::move(*counters);
        m_poll.start();
    }
    m_queries.insert(query);
}

void ChangeWatcher::removeQuery(LocalLiveQuery* query)
{
    m_queries.erase(query);
    if (m_queries.empty())
        m_poll.stop();
}

// Several writes finishing close together share one queued check: the flag stays set until check()
// starts. The queued call also keeps listeners from running inside the coroutine that finished the
// write.
void ChangeWatcher::checkSoon()
{
    if (m_checkQueued || m_queries.empty())
        return;
    m_checkQueued = true;
    QMetaObject::invokeMethod(this, &ChangeWatcher::check, Qt::QueuedConnection);
}

void ChangeWatcher::check()
{
    // Cleared before the counters are read, so a write that finishes while listeners run can queue
    // another check.
    m_checkQueued = false;
    if (m_queries.empty())
        return;
    auto counters = m_database->changeCounters();
    // m_counters stays as it was on failure, so changes committed in the meantime are still found
    // by the next check that succeeds.
    if (!counters) {
        // Let every query report the failure (each reports it once).
        const auto queries = m_queries;
        for (auto* query : queries)
            if (m_queries.count(query))
                query->refresh();
        return;
    }
    std::set<QString> changed;
    // A collection counts as changed when its counter differs or is new. With {a: 4, b: 7}
    // remembered and {a: 5, b: 7, c: 1} read, a and c are changed and b is not.
    for (const auto& [collection, counter] : *counters) {
        auto known = m_counters.find(collection);
        if (known == m_counters.end() || known->second != counter)
            changed.insert(collection);
    }
    // Stored before anyone is notified, so a check started from a listener does not report the
    // same changes again.
    m_counters = std::move(*counters);
    if (changed.empty())
        return;
    // A listener may delete queries while we notify; work on a copy and re-check membership.
    const auto queries = m_queries;
    for (auto* query : queries)
        if (m_queries.count(query) && changed.count(query->query().collection))
            query->refresh();
}

LocalLiveQuery::LocalLiveQuery(Query query, std::shared_ptr<LocalDocumentDatabase> database,
                               QPointer<ChangeWatcher> watcher)
    : m_query(std::move(query)), m_database(std::move(database)), m_watcher(std::move(watcher))
{
    // A live query delivers all matches: the limit is dropped here, and query() returns the query
    // without it.
    m_query.limit.reset();
    if (m_watcher)
        m_watcher->add(this);
    // The first result comes from the event loop, after the caller has connected.
    QMetaObject::invokeMethod(this, &LocalLiveQuery::refresh, Qt::QueuedConnection);
}

LocalLiveQuery::~LocalLiveQuery()
{
    // The watcher holds raw pointers, so the query must leave its set before it dies. The QPointer
    // is null if the watcher went first.
    if (m_watcher)
        m_watcher->removeQuery(this);
}

// Blocks the calling thread for the length of the database query.
void LocalLiveQuery::refresh()
{
    auto result = m_database->query(m_query);
    if (!result) {
        // A run of failures emits failed() once; the next success arms it again. m_last survives
        // the failure, so recovering with the same result emits nothing.
        if (!m_failing) {
            m_failing = true;
            emit failed(result.error());
        }
        return;
    }
    m_failing = false;
    // m_last is unset until the first success, so the first result is emitted even when it holds
    // no documents.
    if (m_last && *m_last == *result)
        return;
    m_last = *result;
    emit changed(*m_last);
}

LocalDocumentStore::LocalDocumentStore(std::shared_ptr<LocalDocumentDatabase> database, int pollIntervalMs)
    : m_database(std::move(database)), m_watcher(new ChangeWatcher(m_database, pollIntervalMs))
{
    m_workers.setMaxThreadCount(4);
    m_workers.setExpiryTimeout(30000);
}

LocalDocumentStore::~LocalDocumentStore()
{
    // Waits for running jobs first. The watcher is then deleted from the event loop, since the
    // store may be destroyed by a listener that a check is still calling.
    m_workers.waitForDone();
    m_watcher->deleteLater();
}

QCoro::Task<Result<QString>> LocalDocumentStore::newDocumentId(QString collection)
{
    if (collection.isEmpty())
        co_return Error(QStringLiteral("a collection name is required"), QStringLiteral("invalid-argument"));
    co_return LocalDocumentDatabase::generateId();
}

// GCC 12 may destroy temporaries inside a co_await expression twice, so every awaited
// future and every callable handed to a worker is a named local first.
QCoro::Task<Status> LocalDocumentStore::write(std::function<Status(LocalDocumentDatabase&)> work)
{
    // The store may be gone when the finished write is delivered (its destructor waits for the
    // workers, not for the delivery), so nothing of `this` is used after the wait.
    auto database = m_database;
    QPointer<ChangeWatcher> watcher(m_watcher);
    // The job holds its own copies of the database pointer and the work, so it needs neither the
    // store nor this coroutine's arguments.
    std::function<Status()> job = [database, work] { return work(*database); };
    QFuture<Status> future = QtConcurrent::run(&m_workers, job);
    Status outcome = co_await future;
    // Runs after a failed write as well; the check then reads the counters and, if none moved,
    // refreshes nothing.
    if (watcher)
        watcher->checkSoon();
    co_return outcome;
}

QCoro::Task<Status> LocalDocumentStore::set(QString collection, QString id, Document data)
{
    std::function<Status(LocalDocumentDatabase&)> work = [collection, id, data](LocalDocumentDatabase& db) {
        return db.set(collection, id, data);
    };
    Status outcome = co_await write(work);
    co_return outcome;
}

QCoro::Task<Status> LocalDocumentStore::update(QString collection, QString id, Document fields)
{
    std::function<Status(LocalDocumentDatabase&)> work = [collection, id, fields](LocalDocumentDatabase& db) {
        return db.update(collection, id, fields);
    };
    Status outcome = co_await write(work);
    co_return outcome;
}

// Does not go through write(), which carries a Status and would lose the bool. The watcher is
// nudged only when the update was applied, as a mismatch with `expected` writes nothing.
QCoro::Task<Result<bool>> LocalDocumentStore::updateIf(QString collection, QString id, Document expected,
                                                       Document fields)
{
    auto database = m_database;
    QPointer<ChangeWatcher> watcher(m_watcher);
    std::function<Result<bool>()> job = [database, collection, id, expected, fields] {
        return database->updateIf(collection, id, expected, fields);
    };
    QFuture<Result<bool>> future = QtConcurrent::run(&m_workers, job);
    Result<bool> outcome = co_await future;
    if (watcher && outcome && *outcome)
        watcher->checkSoon();
    co_return outcome;
}

QCoro::Task<Status> LocalDocumentStore::remove(QString collection, QString id)
{
    std::function<Status(LocalDocumentDatabase&)> work = [collection, id](LocalDocumentDatabase& db) {
        return db.remove(collection, id);
    };
    Status outcome = co_await write(work);
    co_return outcome;
}

QCoro::Task<Result<DocumentSnapshot>> LocalDocumentStore::get(QString collection, QString id)
{
    // Copied to a local because the lambda must own the database itself instead of reaching it
    // through the store.
    auto database = m_database;
    return onWorker<Result<DocumentSnapshot>>(m_workers, [database, collection, id] { return database->get(collection, id); });
}

QCoro::Task<Result<QueryResult>> LocalDocumentStore::query(Query query)
{
    auto database = m_database;
    return onWorkerMoved<Result<QueryResult>>(m_workers, [database, query] { return database->query(query); });
}

std::unique_ptr<LiveQuery> LocalDocumentStore::listen(Query query)
{
    return std::make_unique<LocalLiveQuery>(std::move(query), m_database, QPointer<ChangeWatcher>(m_watcher));
}

QCoro::Task<Result<std::optional<std::vector<qint64>>>> LocalDocumentStore::changeCounters(QStringList collections)
{
    using Counters = Result<std::optional<std::vector<qint64>>>;
    auto database = m_database;
    return onWorker<Counters>(m_workers, [database, collections]() -> Counters {
        auto known = database->changeCounters();
        if (!known)
            return known.error();
        std::vector<qint64> counters;
        counters.reserve(static_cast<std::size_t>(collections.size()));
        // The result follows the order of the request, one counter per name. Asking for [a, b]
        // when the database knows only {b: 7} gives [0, 7].
        for (const QString& collection : collections) {
            const auto found = known->find(collection);
            counters.push_back(found == known->end() ? 0 : found->second);
        }
        return std::optional<std::vector<qint64>>(std::move(counters));
    });
}

QCoro::Task<Result<std::optional<QStringList>>> LocalDocumentStore::changedSince(QString collection, qint64 since,
                                                                                qint64 upTo)
{
    using Changed = Result<std::optional<QStringList>>;
    auto database = m_database;
    // An empty optional passes through as a success: it says the log does not hold the whole
    // range, which differs from an empty list of ids.
    return onWorker<Changed>(m_workers, [database, collection, since, upTo]() -> Changed {
        return database->changedSince(collection, since, upTo);
    });
}

} // namespace bx
