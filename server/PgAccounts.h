#pragma once

#include "lib/base/Result.h"
#include "server/PgPool.h"
#include "store/Timestamp.h"
#include "store/cloud/Account.h"
#include "store/cloud/Reminders.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace bx {

/// An account as administration lists it (never with its password hash).
struct PgAccountInfo
{
    QString uid;
    QString email;
    bool verified = false;
    bool disabled = false;
    Timestamp created;
};

/// A mail of the outbox table.
struct PgOutboxMail
{
    qint64 id = 0;
    QString recipient;
    QString subject;
    Timestamp created;
    bool sent = false;
    /// The mail server refused it for good; it is not tried again.
    bool refused = false;
    /// Delivery attempts so far.
    int attempts = 0;

    /// "sent", "refused", or "queued" (waiting for its first or next attempt).
    [[nodiscard]] QString state() const
    {
        return sent ? QStringLiteral("sent") : refused ? QStringLiteral("refused") : QStringLiteral("queued");
    }
};

/// The accounts of the server's database: the tables "accounts", "action_codes" (mailed codes
/// and kept sessions, as SHA-256 hashes), "mail_outbox" and "reminders". Every call blocks on a pooled
/// connection; it may run on any thread. Every mail is written in the transaction that stores
/// the code it carries (pgoutbox::queue), so a code is never without its mail nor a mail without
/// its code; the mail senders deliver it from there.
///
/// Errors carry the codes of CloudAuth; a password, code or token never appears in one.
class PgAccounts
{
public:
    struct Options
    {
        /// Cheapest password hashing, for tests only.
        bool fastHash = false;
        std::function<Timestamp()> clock = &Timestamp::now;
    };

    PgAccounts(std::shared_ptr<PgPool> pool, Options options);

    [[nodiscard]] Timestamp now() const { return m_options.clock(); }

    Result<Account> signIn(const QString& email, const QString& password);
    Result<Account> createAccount(const QString& email, const QString& password);
    Result<bool> isVerified(const QString& uid);
    /// Stores a new verification (or reset) code and its mail in one transaction.
    Status mailVerification(const QString& uid);
    Status mailPasswordReset(const QString& email);
    Status changePassword(const QString& uid, const QString& newPassword);
    /// A new kept session of the account: its token; only its hash is stored.
    Result<QString> keepSession(const QString& uid);
    Result<Account> resumeSession(const QString& token);
    Status endSession(const QString& token);
    /// Writes the planned reminders and their mails in one transaction: a recipient reminded
    /// within reminders::IntervalMicros (by any process) or without an enabled account is left
    /// out; nobody left is "reminder-too-soon" and writes nothing. Yields the mails written.
    Result<int> mailReminders(const ReminderPlan& plan);

    // Administration. Addresses match regardless of letter case.
    Result<QList<PgAccountInfo>> listAccounts();
    Result<Account> addAccount(const QString& email, const QString& password, bool verified);
    Status setVerified(const QString& email, bool verified);
    Status setDisabled(const QString& email, bool disabled);
    Status applyVerificationCode(const QString& code);
    Status applyPasswordResetCode(const QString& code, const QString& newPassword);
    Result<QList<PgOutboxMail>> listOutbox();
    /// The body of one mail of the outbox (it holds the code).
    Result<QString> mailBody(qint64 id);

private:
    /// One statement on a connection of the pool.
    Result<PgRows> exec(const QByteArray& sql, const PgParams& params = {});
    struct Row;
    Result<Row> findAccount(PgConnection& db, const QByteArray& sql, const QString& key);
    /// findAccount(), "user-disabled" for a disabled account.
    Result<Row> enabledAccount(PgConnection& db, const QByteArray& sql, const QString& key);
    Status mailCode(PgConnection& db, const Row& row, bool verify);
    Result<QString> consumeCode(const QString& code, const char* kind, const std::function<Status(PgConnection&, const QString&)>& work);

    std::shared_ptr<PgPool> m_pool;
    Options m_options;
};

} // namespace bx
