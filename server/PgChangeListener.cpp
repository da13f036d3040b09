/*
 * Keeps live queries current by listening on a PostgreSQL channel and re-running those a change
 * can concern. Connecting, queries and document reads block, so they run on worker threads; their
 * results come back through QFutureWatcher signals to this object's thread, where the state, the
 * connection and the query set are touched. The state goes from Idle to Connecting to Listening,
 * and a failure leads through Waiting and the retry timer back to Connecting. Loops that call into
 * queries walk a copy of the set and check membership before each call, since a query may remove
 * itself or others meanwhile.
 */
#include "PgChangeListener.h"

#include "server/PgLiveQuery.h"

#include <QCryptographicHash>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <map>

namespace bx {

PgChangeListener::PgChangeListener(QString url, std::shared_ptr<PgDocumentDatabase> database, QThreadPool* workers,
                                   std::chrono::milliseconds reconnectDelay)
    : m_url(std::move(url)), m_database(std::move(database)), m_workers(workers)
{
    m_retry.setSingleShot(true);
    m_retry.setInterval(reconnectDelay);
    connect(&m_retry, &QTimer::timeout, this, &PgChangeListener::connectToDatabase);
}

PgChangeListener::~PgChangeListener() = default;

// What happens depends on the state: Idle starts a connection and Listening runs the new query
// alone. While Connecting or Waiting, the query only joins the set, because connected() refreshes
// the whole set once it listens.
void PgChangeListener::add(PgLiveQuery* query)
{
    m_queries.insert(query);
    // Queued, so the query runs from the event loop after add() has returned; Qt drops the call if
    // the query is destroyed before that.
    if (m_state == State::Listening)
        QMetaObject::invokeMethod(query, &PgLiveQuery::refresh, Qt::QueuedConnection);
    else if (m_state == State::Idle)
        connectToDatabase();
}

// Removing the last query does not close a listening connection. If the listener is Waiting, the
// next retry finds the set empty and goes Idle.
void PgChangeListener::remove(PgLiveQuery* query)
{
    m_queries.erase(query);
}

QFuture<std::shared_ptr<LiveQueryRun>> PgChangeListener::run(const Query& query)
{
    // The job holds its own reference to the database and a copy of the query, not `this`, so it
    // can finish even when the listener is gone.
    std::shared_ptr<PgDocumentDatabase> database = m_database;
    std::function<std::shared_ptr<LiveQueryRun>()> job = [database, query] {
        auto run = std::make_shared<LiveQueryRun>(LiveQueryRun{database->query(query), {}});
        if (run->result) {
            QCryptographicHash digest(QCryptographicHash::Sha256);
            for (const DocumentSnapshot& snapshot : *run->result) {
                const QByteArray id = snapshot.id.toUtf8();
                const QByteArray data = snapshot.data ? Value(*snapshot.data).encode() : QByteArray();
                for (const QByteArray* part : {&id, &data}) {
                    // Each part is preceded by its length, so that different splits of the same
                    // bytes give different digests: id "ab" with data "c" does not hash like id
                    // "a" with data "bc". A snapshot without data counts as an empty part.
                    const qint64 size = part->size();
                    digest.addData(QByteArrayView(reinterpret_cast<const char*>(&size), sizeof size));
                    digest.addData(*part);
                }
            }
            run->digest = digest.result();
        }
        return run;
    };
    return QtConcurrent::run(m_workers, job);
}

void PgChangeListener::connectToDatabase()
{
    // Reached when the retry timer fires after every query was removed; Idle makes the next add()
    // connect again.
    if (m_queries.empty()) {
        m_state = State::Idle;
        return;
    }
    m_state = State::Connecting;
    const QString url = m_url;
    // LISTEN runs on the worker as part of opening, so a connection that cannot listen counts as a
    // failed one. The result travels in a shared_ptr because it holds a unique_ptr, and
    // QFutureWatcher::result() needs a copyable type.
    std::function<Opened()> job = [url] {
        auto opened = PgConnection::open(url);
        if (opened) {
            if (auto listening = (*opened)->execOnce("LISTEN brixel_changes"); !listening)
                return std::make_shared<Result<std::unique_ptr<PgConnection>>>(listening.error());
        }
        return std::make_shared<Result<std::unique_ptr<PgConnection>>>(std::move(opened));
    };
    // The watcher is a child of the listener, so destroying the listener also drops the pending
    // callback. The signal is connected before setFuture(), so a job that ends at once is not
    // missed.
    auto* watcher = new QFutureWatcher<Opened>(this);
    connect(watcher, &QFutureWatcher<Opened>::finished, this, [this, watcher] {
        watcher->deleteLater();
        connected(watcher->result());
    });
    watcher->setFuture(QtConcurrent::run(m_workers, job));
}

void PgChangeListener::connected(Opened opened)
{
    if (!*opened) {
        lost(opened->error());
        return;
    }
    // The first dereference reaches the Result and the second its connection, which is moved out;
    // from here the listener alone owns it.
    m_connection = std::move(**opened);
    m_notifier = new QSocketNotifier(m_connection->socket(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &PgChangeListener::readNotifications);
    m_state = State::Listening;
    // Notifications sent before LISTEN took effect never arrive, so every query runs now to catch
    // up with the changes they would have named.
    refreshAll();
}

void PgChangeListener::readNotifications()
{
    auto received = m_connection->takeNotifications();
    if (!received) {
        lost(received.error());
        return;
    }
    if (received->empty())
        return;
    // "<seq> <collection>/<id>"; a payload without an id (or none at all) stands for every
    // document of its collection (or of all).
    std::map<QString, std::set<QString>> changed;
    // For example, "7 notes/abc" adds id "abc" to collection "notes", "7 notes" marks the whole
    // collection, and a payload without a space sets `everything`. Only the first slash splits, so
    // "7 notes/a/b" gives the id "a/b". The sets merge repeated changes of one document into one
    // read.
    std::set<QString> wholeCollections;
    bool everything = false;
    for (const PgNotification& notification : *received) {
        const qsizetype space = notification.payload.indexOf(QLatin1Char(' '));
        if (space < 0) {
            everything = true;
            continue;
        }
        const QString name = notification.payload.mid(space + 1);
        const qsizetype slash = name.indexOf(QLatin1Char('/'));
        if (slash < 0)
            wholeCollections.insert(name);
        else
            changed[name.left(slash)].insert(name.mid(slash + 1));
    }
    // A query may delete queries while it is told; work on a copy and check membership.
    const auto queries = m_queries;
    for (PgLiveQuery* query : queries) {
        if (!m_queries.count(query))
            continue;
        const QString& collection = query->query().collection;
        if (everything || wholeCollections.count(collection))
            query->refresh();
    }
    for (auto& [collection, ids] : changed)
        if (!everything && !wholeCollections.count(collection))
            refreshAffected(collection, std::vector<QString>(ids.begin(), ids.end()));
}

void PgChangeListener::refreshAffected(const QString& collection, std::vector<QString> ids)
{
    // Only the queries a changed document can concern run again: the documents are read once
    // on a worker, and each query of the collection is asked about them.
    bool anyQuery = false;
    for (PgLiveQuery* query : m_queries)
        anyQuery = anyQuery || query->query().collection == collection;
    // Without a query on this collection the read is spared altogether.
    if (!anyQuery)
        return;
    using Read = std::shared_ptr<Result<QueryResult>>;
    std::shared_ptr<PgDocumentDatabase> database = m_database;
    std::function<Read()> job = [database, collection, ids] {
        return std::make_shared<Result<QueryResult>>(database->getMany(collection, ids));
    };
    auto* watcher = new QFutureWatcher<Read>(this);
    connect(watcher, &QFutureWatcher<Read>::finished, this, [this, watcher, collection, ids] {
        watcher->deleteLater();
        const Read read = watcher->result();
        // Each id starts as absent, and only documents the read returned replace that. A deleted
        // document is therefore still put to mayChange(), as nullopt, and can make a query drop
        // it.
        std::map<QString, std::optional<Document>> current;
        for (const QString& id : ids)
            current[id] = std::nullopt;
        if (*read)
            for (DocumentSnapshot& snapshot : **read)
                current[snapshot.id] = std::move(snapshot.data);
        // The set is taken when the read ends, so queries added meanwhile are asked too and
        // removed ones are not.
        const auto queries = m_queries;
        for (PgLiveQuery* query : queries) {
            if (!m_queries.count(query) || query->query().collection != collection)
                continue;
            // Documents that could not be read may concern any query.
            const bool affected = !*read || std::any_of(current.begin(), current.end(), [query](const auto& document) {
                return query->mayChange(document.first, document.second);
            });
            if (affected)
                query->refresh();
        }
    });
    watcher->setFuture(QtConcurrent::run(m_workers, job));
}

// Handles both a failed attempt to connect, when there is no notifier yet, and the loss of a
// listening connection. The notifier is silenced before the connection closes its socket, so it
// never watches a closed descriptor.
void PgChangeListener::lost(const Error& error)
{
    // This may run inside the notifier's own signal: it goes later, silenced now.
    if (m_notifier) {
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
    m_connection.reset();
    // Set before the queries are told: a query added from within fail() then only joins the set,
    // and does not start a second connection beside the retry.
    m_state = State::Waiting;
    const auto queries = m_queries;
    for (PgLiveQuery* query : queries)
        if (m_queries.count(query))
            query->fail(error);
    m_retry.start();
}

void PgChangeListener::refreshAll()
{
    const auto queries = m_queries;
    for (PgLiveQuery* query : queries)
        if (m_queries.count(query))
            query->refresh();
}

} // namespace bx
