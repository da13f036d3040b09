#pragma once

#include "lib/base/Result.h"
#include "server/PgRateLimits.h"
#include "server/mail/PgMailSender.h"

#include <QProcessEnvironment>
#include <QString>

#include <optional>

namespace bx {

struct HttpLimits;

/// Settings of `brixel-server serve` for mail delivery and the limits against abuse, from the
/// same INI file and environment as ServeSettings (the environment wins):
///
/// | file key                        | environment                           | meaning |
/// |---------------------------------|---------------------------------------|---------|
/// | mail/host                       | BRIXEL_MAIL_HOST                      | SMTP server; none: mails stay queued |
/// | mail/port                       | BRIXEL_MAIL_PORT                      | default 587 (starttls), 465 (tls), 25 (none) |
/// | mail/security                   | BRIXEL_MAIL_SECURITY                  | starttls (default), tls, or none (loopback only) |
/// | mail/user                       | BRIXEL_MAIL_USER                      | SMTP user; none: no AUTH |
/// | mail/passwordFile               | BRIXEL_MAIL_PASSWORD_FILE             | file holding the SMTP password |
/// |                                 | BRIXEL_MAIL_PASSWORD                  | the SMTP password itself |
/// | mail/from                       | BRIXEL_MAIL_FROM                      | From header, "Name <address>" |
/// | mail/caFile                     | BRIXEL_MAIL_CA_FILE                   | PEM certificates to trust besides the system's |
/// | mail/heloName                   | BRIXEL_MAIL_HELO_NAME                 | name given in EHLO (default: host name) |
/// | mail/timeoutMs                  | BRIXEL_MAIL_TIMEOUT_MS                | per SMTP step (default 30000) |
/// | mail/pollMs                     | BRIXEL_MAIL_POLL_MS                   | look for due mails at least this often (default 5000) |
/// | mail/retryMs, mail/maxRetryMs   | BRIXEL_MAIL_RETRY_MS, ..._MAX_RETRY_MS| first and longest delay of a failed mail (10000, 900000) |
/// | limits/windowSeconds            | BRIXEL_LIMIT_WINDOW_SECONDS           | window of the request counts (default 900) |
/// | limits/perAccount               | BRIXEL_LIMIT_PER_ACCOUNT              | sign-ins, and reset and verification mails, per account and window (10) |
/// | limits/perAddress               | BRIXEL_LIMIT_PER_ADDRESS              | the same per client address (100) |
/// | limits/storageQuotaBytes        | BRIXEL_STORAGE_QUOTA_BYTES            | stored objects per account (default 10 GiB; 0: none) |
/// | limits/liveConnectionsPerUser   | BRIXEL_LIMIT_LIVE_CONNECTIONS         | live connections per account and process (20) |
/// | limits/liveQueriesPerUser       | BRIXEL_LIMIT_LIVE_QUERIES             | live queries per account and process (300) |
/// | limits/maxUnsentBytes           | BRIXEL_LIMIT_MAX_UNSENT_BYTES         | answers or pushes waiting for a slow reader before it is dropped (8 MiB) |
///
/// The SMTP password never comes from the command line nor from the settings file itself.
struct ProtectionSettings
{
    RateLimitSettings rates;
    qint64 storageQuotaBytes = 10LL << 30;
    /// Mail delivery, when a mail server is named.
    std::optional<PgMailSender::Options> mail;

    /// `limits` gets the per-connection and per-account limits of the network side.
    static Result<ProtectionSettings> load(const QString& file, const QProcessEnvironment& environment, HttpLimits& limits);
};

} // namespace bx
