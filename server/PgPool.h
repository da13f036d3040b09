#pragma once

#include "server/PgConnection.h"

#include <QMutex>
#include <QString>
#include <QWaitCondition>

#include <memory>
#include <vector>

namespace bx {

/// Up to `size` connections to one database, shared by the worker threads of a process.
/// Thread-safe. Connections are opened when first needed and kept; a connection that comes
/// back lost or inside a transaction is closed instead of kept, and a kept one the database
/// closed meanwhile is connected again when next taken.
class PgPool
{
public:
    PgPool(QString url, int size);
    PgPool(const PgPool&) = delete;
    PgPool& operator=(const PgPool&) = delete;

    /// A connection for one thread; it goes back to the pool when the lease ends.
    class Lease
    {
    public:
        Lease(PgPool* pool, std::unique_ptr<PgConnection> connection);
        Lease(Lease&& other) noexcept = default;
        Lease& operator=(Lease&&) = delete;
        ~Lease();
        PgConnection& operator*() const { return *m_connection; }
        PgConnection* operator->() const { return m_connection.get(); }

    private:
        PgPool* m_pool;
        std::unique_ptr<PgConnection> m_connection;
    };

    /// Waits while every connection is leased; opens a connection when none is idle.
    Result<Lease> acquire();
    [[nodiscard]] const QString& url() const { return m_url; }

private:
    void release(std::unique_ptr<PgConnection> connection);

    const QString m_url;
    const int m_size;
    QMutex m_mutex;
    QWaitCondition m_returned;
    std::vector<std::unique_ptr<PgConnection>> m_idle;
    int m_leased = 0;
};

} // namespace bx
