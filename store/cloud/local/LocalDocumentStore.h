#pragma once

#include "store/cloud/DocumentStore.h"
#include "store/cloud/local/LocalDocumentDatabase.h"

#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include <map>
#include <memory>
#include <set>

namespace bx {

class LocalLiveQuery;

/// Watches the database for commits by any connection (this process or another) and re-runs
/// the live queries of the collections that changed. Lives on the thread that created the
/// store; polls only while live queries exist.
class ChangeWatcher : public QObject
{
    Q_OBJECT
public:
    ChangeWatcher(std::shared_ptr<LocalDocumentDatabase> database, int intervalMs);

    void add(LocalLiveQuery* query);
    void removeQuery(LocalLiveQuery* query);
    /// Checks for changes now (after a write of this process) rather than at the next poll.
    void checkSoon();

private:
    void check();

    std::shared_ptr<LocalDocumentDatabase> m_database;
    std::set<LocalLiveQuery*> m_queries;
    std::map<QString, qint64> m_counters;
    QTimer m_poll;
    bool m_checkQueued = false;
};

/// A live query of the local cloud; see LiveQuery.
class LocalLiveQuery : public LiveQuery
{
    Q_OBJECT
public:
    LocalLiveQuery(Query query, std::shared_ptr<LocalDocumentDatabase> database, QPointer<ChangeWatcher> watcher);
    ~LocalLiveQuery() override;

    [[nodiscard]] const Query& query() const override { return m_query; }
    /// Runs the query and emits when the result differs from the last one emitted.
    void refresh();

private:
    Query m_query;
    std::shared_ptr<LocalDocumentDatabase> m_database;
    QPointer<ChangeWatcher> m_watcher;
    std::optional<QueryResult> m_last;
    bool m_failing = false;
};

/// The local cloud's document store: every operation runs on a worker thread and is awaited.
class LocalDocumentStore : public DocumentStore
{
public:
    explicit LocalDocumentStore(std::shared_ptr<LocalDocumentDatabase> database, int pollIntervalMs = 50);
    ~LocalDocumentStore() override;

    QCoro::Task<Result<QString>> newDocumentId(QString collection) override;
    QCoro::Task<Status> set(QString collection, QString id, Document data) override;
    QCoro::Task<Status> update(QString collection, QString id, Document fields) override;
    QCoro::Task<Result<bool>> updateIf(QString collection, QString id, Document expected, Document fields) override;
    QCoro::Task<Status> remove(QString collection, QString id) override;
    QCoro::Task<Result<DocumentSnapshot>> get(QString collection, QString id) override;
    QCoro::Task<Result<QueryResult>> query(Query query) override;
    std::unique_ptr<LiveQuery> listen(Query query) override;
    /// The counters of the database's change table; 0 for a collection never written.
    QCoro::Task<Result<std::optional<std::vector<qint64>>>> changeCounters(QStringList collections) override;
    /// From the database's change log (LocalDocumentDatabase::changedSince).
    QCoro::Task<Result<std::optional<QStringList>>> changedSince(QString collection, qint64 since, qint64 upTo) override;

    [[nodiscard]] LocalDocumentDatabase& database() const { return *m_database; }

private:
    QCoro::Task<Status> write(std::function<Status(LocalDocumentDatabase&)> work);

    std::shared_ptr<LocalDocumentDatabase> m_database;
    QThreadPool m_workers;
    ChangeWatcher* m_watcher; // owned; deleteLater'd on destruction
};

} // namespace bx
