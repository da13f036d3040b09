#pragma once

#include "store/cloud/CloudAuth.h"

namespace bx {

class ServerConnection;

/// Authentication over a brixel-server: the sign-in is the session token the server gives,
/// held by the instance's connection (in memory only). keepSession hands that token out and
/// resumeSession takes one back. The connection outlives this object and its tasks.
class ServerAuth : public CloudAuth
{
public:
    explicit ServerAuth(ServerConnection& connection) : m_connection(connection) {}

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

private:
    QCoro::Task<Result<Account>> startSession(QString path, QString email, QString password);

    ServerConnection& m_connection;
};

} // namespace bx
