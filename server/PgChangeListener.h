#pragma once

#include "server/PgConnection.h"
#include "server/PgDocumentDatabase.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QThreadPool>
#include <QTimer>

#include <chrono>
#include <memory>
#include <set>

namespace bx {

class PgLiveQuery;

/// One run of a live query on a worker: its result and, when it succeeded, a digest of it
/// (SHA-256 of the ids and documents in order), by which a live query knows an unchanged result
/// without keeping the last one.
struct LiveQueryRun
{
    Result<QueryResult> result;
    QByteArray digest;
};

/// The LISTEN brixel_changes connection of one store, and the live queries it wakes. It lives
/// on the store's thread and watches its socket with a QSocketNotifier; connecting runs on a
/// worker. It connects when the first live query is added and runs each query first once it
/// listens, so no write committed after that first run goes unseen. A notification names the
/// changed document; the listener reads it once and re-runs only the queries it can concern
/// (PgLiveQuery::mayChange). When the connection is lost, every query reports the
/// failure once; the listener connects again after `reconnectDelay` and then re-runs every
/// query, since notifications sent meanwhile are lost.
class PgChangeListener : public QObject
{
    Q_OBJECT
public:
    /// `workers` belongs to the store, which deletes this listener before it.
    PgChangeListener(QString url, std::shared_ptr<PgDocumentDatabase> database, QThreadPool* workers,
                     std::chrono::milliseconds reconnectDelay);
    ~PgChangeListener() override;

    void add(PgLiveQuery* query);
    void remove(PgLiveQuery* query);
    /// Runs a query on a worker.
    QFuture<std::shared_ptr<LiveQueryRun>> run(const Query& query);
    [[nodiscard]] bool isListening() const { return m_state == State::Listening; }

private:
    enum class State { Idle, Connecting, Listening, Waiting };
    using Opened = std::shared_ptr<Result<std::unique_ptr<PgConnection>>>;

    void connectToDatabase();
    void connected(Opened opened);
    void readNotifications();
    void lost(const Error& error);
    void refreshAll();
    void refreshAffected(const QString& collection, std::vector<QString> ids);

    const QString m_url;
    std::shared_ptr<PgDocumentDatabase> m_database;
    QThreadPool* m_workers;
    State m_state = State::Idle;
    std::unique_ptr<PgConnection> m_connection; // while listening
    QSocketNotifier* m_notifier = nullptr; // child, while listening
    QTimer m_retry;
    std::set<PgLiveQuery*> m_queries;
};

} // namespace bx
