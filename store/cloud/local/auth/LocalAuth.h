#pragma once

#include "store/Timestamp.h"
#include "store/cloud/AccountRules.h"
#include "store/cloud/CloudAuth.h"
#include "lib/base/Files.h"
#include "store/cloud/Reminders.h"
#include "store/cloud/local/auth/Outbox.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace bx {

class AuthDatabase;
class DocumentStore;

struct LocalAuthOptions
{
    /// Cheapest password hashing, for tests only; otherwise argon2id at the interactive limits.
    bool fastHash = false;
    /// The time that sign-in locks and code expiries are measured against.
    std::function<Timestamp()> clock = &Timestamp::now;
    /// The records reminders are planned from (the cloud's document store, which outlives
    /// this object); without one, sendReminders fails with "unavailable".
    DocumentStore* store = nullptr;
};

/// An account as administration lists it (never with its password hash).
struct LocalAccountInfo
{
    QString uid;
    QString email;
    bool verified = false;
    bool disabled = false;
    Timestamp created;
};

/// Authentication of the local cloud: accounts in `<folder>/accounts.sqlite`, mails in
/// `<folder>/outbox/`. Each object is one app instance with its own signed-in account (kept in
/// memory only; a kept session is stored as the hash of its token, like a mailed code); any
/// number of objects, in this and other processes, share one folder.
///
/// Threading: use an object on the thread that created it. Password hashing runs on the
/// Qt Concurrent pool and is awaited. A task returned by this object keeps the object's state
/// alive until it ends, so deleting the object while a sign-in runs is safe.
///
/// Passwords, their hashes and mailed codes never appear in errors or logs.
class LocalAuth : public CloudAuth
{
public:
    using Options = LocalAuthOptions;

    /// Failed sign-ins in a row that lock the account, and for how long.
    static constexpr int MaxFailedSignIns = accountrules::MaxFailedSignIns;
    static constexpr qint64 SignInLockMicros = accountrules::SignInLockMicros;
    static constexpr qint64 VerificationCodeLifeMicros = accountrules::VerificationCodeLifeMicros;
    static constexpr qint64 ResetCodeLifeMicros = accountrules::ResetCodeLifeMicros;
    static constexpr int MinPasswordLength = accountrules::MinPasswordLength;

    /// Opens (creating if needed) the folder and its account database; a failure is an error.
    static Result<std::unique_ptr<LocalAuth>> open(QString folder, files::Sharing sharing, Options options = {});
    /// Touches no file yet: the database is opened by the first operation, which fails with
    /// code "internal" when it cannot be.
    LocalAuth(QString folder, files::Sharing sharing, Options options = {});
    ~LocalAuth() override;

    QCoro::Task<Result<Account>> signIn(QString email, QString password) override;
    QCoro::Task<std::optional<Account>> currentAccount() override;
    QCoro::Task<Result<bool>> isEmailVerified(Account account) override;
    QCoro::Task<Status> sendVerificationMail(Account account) override;
    QCoro::Task<Status> sendPasswordResetMail(QString email) override;
    QCoro::Task<Result<Account>> createAccount(QString email, QString password) override;
    QCoro::Task<Status> changePassword(QString newPassword) override;
    QCoro::Task<Status> signOut() override;
    QCoro::Task<Result<QString>> keepSession() override;
    QCoro::Task<Result<Account>> resumeSession(QString token) override;
    QCoro::Task<Result<int>> sendReminders(QString versionId) override;

    /// Writes the planned reminders in one transaction of the account database: a recipient
    /// reminded within reminders::IntervalMicros, or without an enabled account, is left out;
    /// when nobody is left, "reminder-too-soon" and nothing is written. Mails of a failed
    /// transaction are taken out of the outbox again. Yields the number of mails written.
    Result<int> mailReminders(const ReminderPlan& plan);

    // Administration, synchronous (the password hash of a reset is computed on the calling
    // thread). Addresses are matched regardless of letter case.
    Result<QList<LocalAccountInfo>> listAccounts();
    Status setVerified(const QString& email, bool verified);
    Status setDisabled(const QString& email, bool disabled);
    /// Marks the code's account verified; a code works once and only until it expires
    /// ("invalid-action-code", "expired-action-code").
    Status applyVerificationCode(const QString& code);
    /// Sets the new password of the code's account; same rules for the code as above.
    Status applyPasswordResetCode(const QString& code, const QString& newPassword);
    Result<QList<OutboxMail>> listOutbox();

private:
    struct State;
    static Result<int> mailRemindersOf(State& state, const ReminderPlan& plan);
    std::shared_ptr<State> d;
};

} // namespace bx
