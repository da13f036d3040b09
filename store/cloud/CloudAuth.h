#pragma once

#include "lib/base/Result.h"
#include "store/cloud/Account.h"

#include <QCoroTask>

#include <optional>

namespace bx {

/// Authentication: e-mail and password accounts with e-mail verification and password reset.
/// Each app instance has its own signed-in state. Errors carry a message and a code
/// ("wrong-password", "user-not-found", "user-disabled", "too-many-requests",
/// "email-already-in-use", "invalid-email", "weak-password", "no-current-user", "internal").
class CloudAuth
{
public:
    virtual ~CloudAuth() = default;

    virtual QCoro::Task<Result<Account>> signIn(QString email, QString password) = 0;
    virtual QCoro::Task<std::optional<Account>> currentAccount() = 0;
    virtual QCoro::Task<Result<bool>> isEmailVerified(Account account) = 0;
    virtual QCoro::Task<Status> sendVerificationMail(Account account) = 0;
    virtual QCoro::Task<Status> sendPasswordResetMail(QString email) = 0;
    /// Creates the account and signs it in on this app instance.
    virtual QCoro::Task<Result<Account>> createAccount(QString email, QString password) = 0;
    virtual QCoro::Task<Status> changePassword(QString newPassword) = 0;
    /// Ends this instance's sign-in, and the kept session it holds (keepSession,
    /// resumeSession), so its token no longer resumes anything.
    virtual QCoro::Task<Status> signOut() = 0;

    /// Keeps the signed-in state beyond this instance: gives a token that resumeSession, on
    /// any instance of the same back end and in any process, turns back into this account
    /// until it expires (SessionLife) or signOut or a new password ends it. The token is a
    /// secret: it is never logged, and only its hash is stored by the back end. Fails with
    /// "no-current-user" when nobody is signed in.
    virtual QCoro::Task<Result<QString>> keepSession() = 0;
    /// Signs this instance in with a token of keepSession. Fails with "session-expired" when
    /// the token is unknown, expired or ended, and "user-disabled" for a disabled account.
    virtual QCoro::Task<Result<Account>> resumeSession(QString token) = 0;

    /// Mails a reminder about the sent version to each of its recipients who has not read it
    /// (reminders::plan: only the version's author may ask, only its recipients are mailed).
    /// The back end writes the mails to its outbox and allows one reminder per recipient and
    /// version in reminders::IntervalMicros, decided where the mail is written; recipients
    /// reminded in that time are left out, and when that leaves nobody the call fails with
    /// "reminder-too-soon" and writes nothing. Yields the number of mails written.
    virtual QCoro::Task<Result<int>> sendReminders(QString versionId) = 0;

    /// How long a kept session lasts: the sign-in expiry of the workspace.
    static constexpr qint64 SessionLifeMicros = 24LL * 60 * 60 * 1000 * 1000;
};

} // namespace bx
