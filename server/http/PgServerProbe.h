#pragma once

#include "server/PgPool.h"
#include "server/http/ServerProbe.h"

#include <QFuture>
#include <QThreadPool>

#include <chrono>

namespace bx {

/// ServerProbe on a PostgreSQL database through a connection of its own, so that a pool
/// busy with clients does not make a healthy database look down. One check runs at a time: a
/// check asked for while an earlier one still waits on the database reports it down at once,
/// so a stalled database cannot pile up waiting checks. Use it on the thread that made it.
class PgServerProbe : public ServerProbe
{
public:
    explicit PgServerProbe(const QString& url, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    ~PgServerProbe() override;

    QCoro::Task<ServerMetrics::DatabaseState> check(bool withMailQueue) override;

private:
    std::shared_ptr<PgPool> m_pool;
    std::chrono::milliseconds m_timeout;
    QThreadPool m_worker;
    QFuture<ServerMetrics::DatabaseState> m_running;
};

} // namespace bx
