#include "PgRateLimits.h"

#include <QCryptographicHash>
#include <QDateTime>

namespace bx {

PgRateLimits::PgRateLimits(std::shared_ptr<PgPool> pool, RateLimitSettings settings)
    : m_pool(std::move(pool)), m_settings(settings)
{
    m_settings.windowSeconds = std::max<qint64>(1, m_settings.windowSeconds);
}

Result<qint64> PgRateLimits::count(PgConnection& db, const QString& key)
{
    // One statement: parallel requests on any process add up without a lost update.
    Result<PgRows> counted = db.exec(
        "INSERT INTO request_counts (key_hash, window_start, count) "
        "VALUES ($1, to_timestamp(floor(extract(epoch FROM now()) / $2) * $2), 1) "
        "ON CONFLICT (key_hash, window_start) DO UPDATE SET count = request_counts.count + 1 RETURNING count",
        {PgParam::bytes(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256)), PgParam::integer(m_settings.windowSeconds)});
    if (!counted)
        return counted.error();
    return counted->integer(0, 0);
}

Status PgRateLimits::admit(const QString& action, const QString& account, const QString& address)
{
    auto db = m_pool->acquire();
    if (!db)
        return db.error();
    // Counts of past windows are dropped now and then, by whichever process comes first.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    qint64 last = m_lastPurge.load();
    if (now - last >= std::min<qint64>(m_settings.windowSeconds, 60) && m_lastPurge.compare_exchange_strong(last, now))
        (void)(*db)->exec("DELETE FROM request_counts WHERE window_start < now() - $1::bigint * interval '1 second'",
                          {PgParam::integer(m_settings.windowSeconds)});
    bool over = false;
    if (!account.isEmpty()) {
        auto counted = count(**db, action + QStringLiteral(" account ") + account);
        if (!counted)
            return counted.error();
        over = *counted > m_settings.perAccount;
    }
    if (!address.isEmpty()) {
        auto counted = count(**db, action + QStringLiteral(" address ") + address);
        if (!counted)
            return counted.error();
        over = over || *counted > m_settings.perAddress;
    }
    if (over)
        return Error(QStringLiteral("Too many requests of this kind for a while. Try again later."), QStringLiteral("too-many-requests"));
    return {};
}

} // namespace bx
