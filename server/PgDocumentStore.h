#pragma once

#include "server/PgChangeListener.h"
#include "server/PgDocumentDatabase.h"
#include "store/cloud/DocumentStore.h"

#include <QThreadPool>

#include <chrono>
#include <memory>

namespace bx {

/// The document store on the server's PostgreSQL database (see PgDocumentDatabase for the
/// tables). Every operation runs on one of the store's worker threads, each with a connection
/// of the pool, and is awaited on the thread that made the store; listen() must be called on
/// that thread too. Live queries see the writes of every process using the database through
/// one LISTEN connection per store.
class PgDocumentStore : public DocumentStore
{
public:
    struct Options
    {
        /// Connections of the pool, and worker threads.
        int connections = 4;
        /// Wait before the listening connection connects again after losing the server.
        std::chrono::milliseconds reconnectDelay = std::chrono::seconds(1);
    };

    /// Connects to the database and checks that its schema is in place (brixel-server init).
    /// Blocks for the first connection.
    static Result<std::unique_ptr<PgDocumentStore>> open(const QString& url, Options options);
    static Result<std::unique_ptr<PgDocumentStore>> open(const QString& url) { return open(url, Options()); }
    /// Waits for the operations under way; live queries that outlive the store go silent.
    ~PgDocumentStore() override;

    QCoro::Task<Result<QString>> newDocumentId(QString collection) override;
    QCoro::Task<Status> set(QString collection, QString id, Document data) override;
    QCoro::Task<Status> update(QString collection, QString id, Document fields) override;
    QCoro::Task<Result<bool>> updateIf(QString collection, QString id, Document expected, Document fields) override;
    QCoro::Task<Status> remove(QString collection, QString id) override;
    QCoro::Task<Result<DocumentSnapshot>> get(QString collection, QString id) override;
    QCoro::Task<Result<QueryResult>> query(Query query) override;
    std::unique_ptr<LiveQuery> listen(Query query) override;
    /// Nothing: the change log's sequence numbers are drawn before their transactions commit,
    /// so a later number can be seen while an earlier one is still to come, and no number read
    /// from it tells that nothing changed.
    QCoro::Task<Result<std::optional<std::vector<qint64>>>> changeCounters(QStringList collections) override;
    /// Nothing, as changeCounters.
    QCoro::Task<Result<std::optional<QStringList>>> changedSince(QString collection, qint64 since, qint64 upTo) override;

    /// The write, made only while the documents of `conditions` stand as given, in one
    /// transaction (see PgDocumentDatabase); "aborted" and nothing written otherwise. Yields
    /// whether an UpdateIf wrote (true for the other kinds).
    QCoro::Task<Result<bool>> write(DocumentWrite write, DocumentConditions conditions);

    [[nodiscard]] PgDocumentDatabase& database() const { return *m_database; }

private:
    PgDocumentStore(std::shared_ptr<PgDocumentDatabase> database, const Options& options);
    QCoro::Task<Status> write(std::function<Status(PgDocumentDatabase&)> work);

    std::shared_ptr<PgDocumentDatabase> m_database;
    QThreadPool m_workers;
    std::unique_ptr<PgChangeListener> m_listener;
};

} // namespace bx
