#pragma once

#include "lib/base/Result.h"
#include "server/PgPool.h"

#include <QString>

#include <atomic>
#include <memory>

namespace bx {

/// How many requests of one kind a key may make in a window: sign-ins, reset and verification
/// mails, each counted per account and per client address.
struct RateLimitSettings
{
    qint64 windowSeconds = 15 * 60;
    int perAccount = 10;
    int perAddress = 100;
};

/// Request counts in the server's database (table "request_counts"), so that every server
/// process of a deployment counts the same requests. A window is fixed (aligned to multiples of
/// windowSeconds since the epoch); a key's count starts again in the next window. Keys are kept
/// as SHA-256 hashes. Blocks on a pooled connection; any thread.
class PgRateLimits
{
public:
    PgRateLimits(std::shared_ptr<PgPool> pool, RateLimitSettings settings);

    /// Counts one request of `action` for the account (an address or uid; empty: not counted)
    /// and for the client address (empty: not counted), and refuses it with
    /// "too-many-requests" once either count is over its limit in the current window.
    Status admit(const QString& action, const QString& account, const QString& address);

    [[nodiscard]] const RateLimitSettings& settings() const { return m_settings; }

private:
    /// The count of `key` in the current window after this request.
    Result<qint64> count(PgConnection& db, const QString& key);

    std::shared_ptr<PgPool> m_pool;
    RateLimitSettings m_settings;
    std::atomic<qint64> m_lastPurge{0};
};

} // namespace bx
