#include "PgPool.h"

#include <QMutexLocker>

namespace bx {

PgPool::PgPool(QString url, int size) : m_url(std::move(url)), m_size(std::max(1, size)) { }

PgPool::Lease::Lease(PgPool* pool, std::unique_ptr<PgConnection> connection) : m_pool(pool), m_connection(std::move(connection))
{ }

PgPool::Lease::~Lease()
{
    if (m_connection)
        m_pool->release(std::move(m_connection));
}

Result<PgPool::Lease> PgPool::acquire()
{
    {
        QMutexLocker lock(&m_mutex);
        while (m_idle.empty() && m_leased >= m_size)
            m_returned.wait(&m_mutex);
        ++m_leased;
        if (!m_idle.empty()) {
            std::unique_ptr<PgConnection> connection = std::move(m_idle.back());
            m_idle.pop_back();
            lock.unlock();
            // A connection the database closed while it sat here (a restart) is made again now,
            // rather than failing the statement it was taken for.
            if (!connection->revive()) {
                QMutexLocker relock(&m_mutex);
                --m_leased;
                m_returned.wakeOne();
                return Error(QStringLiteral("cannot connect to the database again"), QStringLiteral("unavailable"));
            }
            return Lease(this, std::move(connection));
        }
    }
    // Connecting takes a round trip or more; other threads go on meanwhile.
    auto opened = PgConnection::open(m_url);
    if (!opened) {
        QMutexLocker lock(&m_mutex);
        --m_leased;
        m_returned.wakeOne();
        return opened.error();
    }
    return Lease(this, std::move(*opened));
}

void PgPool::release(std::unique_ptr<PgConnection> connection)
{
    const bool keep = connection->isUsable() && !connection->inTransaction();
    if (!keep)
        connection.reset();
    QMutexLocker lock(&m_mutex);
    --m_leased;
    if (keep)
        m_idle.push_back(std::move(connection));
    m_returned.wakeOne();
}

} // namespace bx
