/*
 * Turns account operations into CBOR requests through the shared connection and keeps the
 * resulting sign-in there, not here. Signing in, creating an account, resuming and changing the
 * password store a session only after the server has answered with success, so a failed request
 * leaves the former one in place. Signing out is the exception: it clears the session whatever the
 * server says. Changes go through setSession, which also tells the listeners of sessionChanged.
 */
#include "ServerAuth.h"

#include "store/cloud/server/ServerConnection.h"
#include "store/cloud/server/WireProtocol.h"

namespace bx {

namespace {
Error noCurrentUser()
{
    return Error(QStringLiteral("nobody is signed in"), QStringLiteral("no-current-user"));
}

// A key that is missing or holds no text gives an empty string, so an incomplete answer shows up
// as empty fields and not as an error.
Account accountOf(const QCborMap& map)
{
    return Account{map.value(wire::key::Uid).toString(), map.value(wire::key::Email).toString()};
}
} // namespace

QCoro::Task<Result<Account>> ServerAuth::startSession(QString path, QString email, QString password)
{
    QCoro::Task<Result<QCborMap>> calling =
        m_connection.call(path, QCborMap{{wire::key::Email, email}, {wire::key::Password, password}});
    auto answer = co_await calling;
    if (!answer)
        co_return answer.error();
    const Account account = accountOf(*answer);
    const QString token = answer->value(wire::key::Token).toString();
    // Checked before setSession, so that an incomplete answer cannot replace the session held so
    // far.
    if (!account.isValid() || token.isEmpty())
        co_return Error(QStringLiteral("the server's answer holds no session"), QStringLiteral("internal"));
    m_connection.setSession(account, token);
    co_return account;
}

QCoro::Task<Result<Account>> ServerAuth::signIn(QString email, QString password)
{
    // Not a coroutine itself: it hands on the task of startSession, which takes its strings by
    // value and so keeps them alive after this method has returned.
    return startSession(QString::fromLatin1(wire::path::SignIn), std::move(email), std::move(password));
}

QCoro::Task<Result<Account>> ServerAuth::createAccount(QString email, QString password)
{
    return startSession(QString::fromLatin1(wire::path::CreateAccount), std::move(email), std::move(password));
}

QCoro::Task<std::optional<Account>> ServerAuth::currentAccount()
{
    // Answered from memory without a request, so it does not show whether the server still accepts
    // the session.
    co_return m_connection.account();
}

QCoro::Task<Result<bool>> ServerAuth::isEmailVerified(Account account)
{
    QCoro::Task<Result<QCborMap>> calling = m_connection.call(
        QString::fromLatin1(wire::path::Verified), QCborMap{{wire::key::Uid, account.uid}, {wire::key::Email, account.email}});
    auto answer = co_await calling;
    if (!answer)
        co_return answer.error();
    // A missing or non-boolean value reads as false, so the address counts as unverified unless
    // the server says otherwise.
    co_return answer->value(wire::key::Verified).toBool();
}

QCoro::Task<Status> ServerAuth::sendVerificationMail(Account account)
{
    QCoro::Task<Result<QCborMap>> calling = m_connection.call(QString::fromLatin1(wire::path::SendVerification),
                                                              QCborMap{{wire::key::Uid, account.uid}});
    auto answer = co_await calling;
    if (!answer)
        co_return answer.error();
    co_return Status{};
}

QCoro::Task<Status> ServerAuth::sendPasswordResetMail(QString email)
{
    QCoro::Task<Result<QCborMap>> calling =
        m_connection.call(QString::fromLatin1(wire::path::SendReset), QCborMap{{wire::key::Email, email}});
    auto answer = co_await calling;
    if (!answer)
        co_return answer.error();
    co_return Status{};
}

QCoro::Task<Status> ServerAuth::changePassword(QString newPassword)
{
    if (!m_connection.account())
        co_return noCurrentUser();
    QCoro::Task<Result<QCborMap>> calling = m_connection.call(QString::fromLatin1(wire::path::ChangePassword),
                                                              QCborMap{{wire::key::Password, newPassword}});
    auto answer = co_await calling;
    if (!answer)
        co_return answer.error();
    // A new password ends every kept session; the server starts a new one for this instance.
    m_connection.setSession(m_connection.account(), answer->value(wire::key::Token).toString());
    co_return Status{};
}

QCoro::Task<Status> ServerAuth::signOut()
{
    if (m_connection.token().isEmpty()) {
        m_connection.setSession(std::nullopt, {});
        co_return Status{};
    }
    // Sent while the token is still held, because call() takes it from the connection for the
    // Authorization header.
    QCoro::Task<Result<QCborMap>> calling = m_connection.call(QString::fromLatin1(wire::path::SignOut), QCborMap{});
    auto answer = co_await calling;
    // This instance is signed out either way; only the server's end of the session may remain.
    m_connection.setSession(std::nullopt, {});
    // The error comes after the local sign-out, so a caller that gets it must still treat this
    // instance as signed out.
    if (!answer)
        co_return Error(QStringLiteral("signed out here, but the server could not end the session: %1")
                            .arg(answer.error().message),
                        answer.error().code);
    co_return Status{};
}

QCoro::Task<Result<QString>> ServerAuth::keepSession()
{
    if (!m_connection.account() || m_connection.token().isEmpty())
        co_return noCurrentUser();
    co_return m_connection.token();
}

QCoro::Task<Result<Account>> ServerAuth::resumeSession(QString token)
{
    // The token goes along as an argument because the connection does not hold it yet; it is
    // stored only once the request has succeeded.
    QCoro::Task<Result<QCborMap>> calling =
        m_connection.call(QString::fromLatin1(wire::path::Resume), QCborMap{}, token);
    auto answer = co_await calling;
    if (!answer)
        co_return answer.error();
    const Account account = accountOf(*answer);
    m_connection.setSession(account, token);
    co_return account;
}

QCoro::Task<Result<int>> ServerAuth::sendReminders(QString versionId)
{
    if (!m_connection.account())
        co_return noCurrentUser();
    QCoro::Task<Result<QCborMap>> calling =
        m_connection.call(QString::fromLatin1(wire::path::Remind), QCborMap{{wire::key::VersionId, versionId}});
    auto answer = co_await calling;
    if (!answer)
        co_return answer.error();
    // An answer without a count reads as 0, not as an error.
    co_return int(answer->value(wire::key::Count).toInteger());
}

} // namespace bx
