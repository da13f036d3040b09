/*
 * Asks the database, on a single worker thread, whether it answers, while the caller's coroutine
 * waits for the reply or the timeout. The job shares ownership of the one-connection pool, and
 * m_running remembers a job that outlasted its caller's wait.
 */
#include "PgServerProbe.h"

#include <QCoroSignal>
#include <QFutureWatcher>
#include <QtConcurrent>

namespace bx {

namespace {
ServerMetrics::DatabaseState ask(PgPool& pool, bool withMailQueue)
{
    ServerMetrics::DatabaseState state;
    auto lease = pool.acquire();
    if (!lease)
        return state;
    auto answered = (*lease)->read("SELECT 1");
    state.up = answered.ok();
    if (state.up && withMailQueue) {
        auto queued = (*lease)->read("SELECT count(*) FROM mail_outbox WHERE sent_at IS NULL");
        // A failed count leaves mailQueue unset while up stays true, since the database did
        // answer.
        if (queued && !queued->empty())
            state.mailQueue = queued->integer(0, 0);
    }
    return state;
}
} // namespace

PgServerProbe::PgServerProbe(const QString& url, std::chrono::milliseconds timeout)
    : m_pool(std::make_shared<PgPool>(url, 1)), m_timeout(timeout)
{
    m_worker.setMaxThreadCount(1);
}

PgServerProbe::~PgServerProbe()
{
    m_worker.waitForDone();
}

QCoro::Task<ServerMetrics::DatabaseState> PgServerProbe::check(bool withMailQueue)
{
    if (m_running.isRunning())
        co_return ServerMetrics::DatabaseState{};
    std::shared_ptr<PgPool> pool = m_pool;
    m_running = QtConcurrent::run(&m_worker, [pool, withMailQueue] { return ask(*pool, withMailQueue); });
    QFutureWatcher<ServerMetrics::DatabaseState> watcher;
    // Hooked up before setFuture, so that even a job finished by then is noticed.
    auto finishing = qCoro(&watcher, &QFutureWatcher<ServerMetrics::DatabaseState>::finished, m_timeout);
    watcher.setFuture(m_running);
    const auto finished = co_await finishing;
    // The job runs on after a timeout; until it ends, later checks stop at isRunning.
    if (!finished)
        co_return ServerMetrics::DatabaseState{};
    co_return watcher.result();
}

} // namespace bx
