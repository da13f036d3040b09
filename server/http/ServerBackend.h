#pragma once

#include "lib/base/Result.h"
#include "server/DocumentCondition.h"
#include "store/cloud/Account.h"
#include "store/cloud/Reminders.h"
#include "store/cloud/DocumentStore.h"

#include <QCoroTask>
#include <QList>
#include <QString>

namespace bx {

class CrashReports;
class DocumentStore;
class ObjectStorage;
class ObjectTransfers;

/// A sign-in as the server hands it out: the account and its session token (a secret).
struct Session
{
    Account account;
    QString token;
};

/// The accounts of a deployment as a server process sees them: every call stands alone and
/// names its session by token, so any process sharing the back end serves any client.
/// Passwords and tokens never appear in errors.
class AccountService
{
public:
    virtual ~AccountService() = default;

    virtual QCoro::Task<Result<Session>> signIn(QString email, QString password) = 0;
    virtual QCoro::Task<Result<Session>> createAccount(QString email, QString password) = 0;
    /// The account of a live session; "session-expired" for an unknown, expired or ended one.
    virtual QCoro::Task<Result<Account>> resolve(QString token) = 0;
    virtual QCoro::Task<Result<bool>> isEmailVerified(QString token) = 0;
    virtual QCoro::Task<Status> sendVerificationMail(QString token) = 0;
    virtual QCoro::Task<Status> sendPasswordResetMail(QString email) = 0;
    /// Sets the password, which ends every session of the account, and yields a new token.
    virtual QCoro::Task<Result<QString>> changePassword(QString token, QString newPassword) = 0;
    virtual QCoro::Task<Status> signOut(QString token) = 0;
    /// Writes the mails of a plan the handler made from the stored records for the signed-in
    /// author (LocalAuth::mailReminders, PgAccounts::mailReminders): the mails written.
    virtual QCoro::Task<Result<int>> mailReminders(ReminderPlan plan) = 0;
};

/// One entry of a client's crash report: its kind ("log", "error", "fatal", "framework", "key"
/// with "name=value", "user" with the identifier the client set) and its text.
struct ClientReport
{
    QString kind;
    QString text;
};

/// The services one server process holds. Handlers reach everything through it, so a back
/// end on another storage engine replaces it whole. `transfers` carries objects in chunks; it
/// keeps what a transfer needs where every process serving the deployment finds it.
class ServerBackend
{
public:
    virtual ~ServerBackend() = default;

    virtual DocumentStore& store() = 0;
    virtual ObjectStorage& objects() = 0;
    virtual CrashReports& crashReports() = 0;
    virtual AccountService& accounts() = 0;
    virtual ObjectTransfers& transfers() = 0;
    /// Keeps the entries of a signed-in client's crash report, in order, under its account;
    /// done only once they are stored.
    virtual QCoro::Task<Status> appendClientReports(QString uid, QList<ClientReport> entries) = 0;

    /// Counts one request a stranger could repeat to guess passwords or to send mails (`action`
    /// is the operation's path) for the account it names (an address or a uid) and for the
    /// client's address; "too-many-requests" once either is over its limit. The counts are
    /// shared by every process of the back end. By default nothing is limited.
    virtual QCoro::Task<Status> admit(QString action, QString account, QString address)
    {
        (void)action, (void)account, (void)address;
        co_return Status();
    }

    /// A write the access rules allowed after reading the documents of `conditions`. A back end
    /// that can tie the two together writes only while those documents stand as read
    /// ("aborted" otherwise, nothing written); this one writes at once. Yields whether an
    /// UpdateIf wrote (true for the other kinds).
    virtual QCoro::Task<Result<bool>> write(DocumentWrite write, DocumentConditions conditions)
    {
        (void)conditions;
        DocumentStore& documents = store();
        if (write.kind == DocumentWrite::Kind::UpdateIf) {
            QCoro::Task<Result<bool>> writing = documents.updateIf(write.collection, write.id, write.expected, write.data);
            co_return co_await writing;
        }
        QCoro::Task<Status> writing = write.kind == DocumentWrite::Kind::Set ? documents.set(write.collection, write.id, write.data)
                                      : write.kind == DocumentWrite::Kind::Update
                                          ? documents.update(write.collection, write.id, write.data)
                                          : documents.remove(write.collection, write.id);
        Status written = co_await writing;
        if (!written)
            co_return written.error();
        co_return true;
    }
};

} // namespace bx
