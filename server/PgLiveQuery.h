#pragma once

#include "server/PgChangeListener.h"
#include "store/cloud/LiveQuery.h"

#include <QFutureWatcher>
#include <QPointer>

#include <memory>
#include <optional>

namespace bx {

/// A live query of the server's database; see LiveQuery. It lives on the thread of the store
/// that made it and runs its query on the store's workers. Its listener tells it when to run
/// again; once the store is gone it stays silent.
class PgLiveQuery : public LiveQuery
{
    Q_OBJECT
public:
    /// Wait before a run that failed is tried again.
    static constexpr int RetryMs = 1000;

    PgLiveQuery(Query query, QPointer<PgChangeListener> listener);
    ~PgLiveQuery() override;

    [[nodiscard]] const Query& query() const override { return m_query; }

    /// Runs the query and emits changed() when the result differs from the last one emitted,
    /// or is the first since a failure. Asked while a run is under way, it runs once more
    /// after that run.
    void refresh();
    /// Emits failed() unless it did since the last successful run.
    void fail(const Error& error);
    /// Whether a change of the document `id`, which now reads `current` (nothing once
    /// removed), can alter the result: it was in the last result, it matches the query now, or
    /// a run is under way or has not yet succeeded (its result is not known).
    [[nodiscard]] bool mayChange(const QString& id, const std::optional<Document>& current) const;

private:
    using Outcome = std::shared_ptr<LiveQueryRun>;
    void finished();

    Query m_query;
    QPointer<PgChangeListener> m_listener;
    QFutureWatcher<Outcome>* m_running = nullptr; // child; null while no run is under way
    bool m_again = false;
    bool m_failing = false;
    // The digest of the last result emitted, not the result: a server holds many live queries
    // of idle clients, and their results would be most of what it holds for them.
    std::optional<QByteArray> m_lastDigest;
    // Hashes of the ids of the last result, sorted: a change of a document in it re-runs the
    // query (a collision only costs a run).
    std::vector<size_t> m_lastIds;
};

} // namespace bx
