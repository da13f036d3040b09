#pragma once

#include "server/http/ObjectTransfers.h"
#include "server/http/ServerBackend.h"
#include "store/cloud/local/LocalCloud.h"

#include <memory>

namespace bx {

/// A server back end over a local cloud folder: its document store, objects and crash log,
/// and accounts through LocalAuth, each call on a fresh LocalAuth that resumes the caller's
/// kept session (the folder holds only the tokens' hashes).
class LocalServerBackend : public ServerBackend, private AccountService
{
public:
    static Result<std::unique_ptr<LocalServerBackend>> open(const LocalCloudOptions& options);
    ~LocalServerBackend() override;

    DocumentStore& store() override;
    ObjectStorage& objects() override;
    CrashReports& crashReports() override;
    AccountService& accounts() override { return *this; }
    ObjectTransfers& transfers() override { return *m_transfers; }
    QCoro::Task<Status> appendClientReports(QString uid, QList<ClientReport> entries) override;

private:
    LocalServerBackend(LocalCloudOptions options, std::unique_ptr<LocalCloud> cloud);

    QCoro::Task<Result<Session>> signIn(QString email, QString password) override;
    QCoro::Task<Result<Session>> createAccount(QString email, QString password) override;
    QCoro::Task<Result<Account>> resolve(QString token) override;
    QCoro::Task<Result<bool>> isEmailVerified(QString token) override;
    QCoro::Task<Status> sendVerificationMail(QString token) override;
    QCoro::Task<Status> sendPasswordResetMail(QString email) override;
    QCoro::Task<Result<QString>> changePassword(QString token, QString newPassword) override;
    QCoro::Task<Status> signOut(QString token) override;
    QCoro::Task<Result<int>> mailReminders(ReminderPlan plan) override;

    std::unique_ptr<class LocalAuth> freshAuth() const;

    LocalCloudOptions m_options;
    std::unique_ptr<LocalCloud> m_cloud;
    std::unique_ptr<StagedObjectTransfers> m_transfers;
};

} // namespace bx
