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
    virtual QCoro::Task<Status> signOut() = 0;
};

} // namespace bx
