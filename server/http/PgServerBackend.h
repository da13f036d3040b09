#pragma once

#include "server/PgAccounts.h"
#include "server/PgDocumentStore.h"
#include "server/PgObjects.h"
#include "server/PgRateLimits.h"
#include "server/http/PgObjectTransfers.h"
#include "server/http/ServerBackend.h"
#include "store/cloud/CrashReports.h"

#include <QThreadPool>

#include <memory>

namespace bx {

/// A server back end on the deployment's PostgreSQL database: documents with live queries
/// across processes (PgDocumentStore), stored objects in chunks (PgObjects), accounts and
/// kept sessions (PgAccounts) and crash reports (the table crash_reports). Everything another
/// process must know is in the database, objects in transfer included, so any process serves
/// any client.
///
/// Use it on the thread that made it; the blocking database work runs on its workers.
class PgServerBackend : public ServerBackend, private AccountService, private CrashReports
{
public:
    struct Options
    {
        int connections = 8;
        /// Cheapest password hashing, for tests only.
        bool fastHash = false;
        RateLimitSettings rates;
        /// Bytes of stored objects per account; 0: no limit.
        qint64 storageQuotaBytes = 0;
    };

    /// Connects and checks that the schema is in place (brixel-server init).
    static Result<std::unique_ptr<PgServerBackend>> open(const QString& url, Options options);
    ~PgServerBackend() override;

    DocumentStore& store() override { return *m_store; }
    ObjectStorage& objects() override { return *m_objects; }
    CrashReports& crashReports() override { return *this; }
    AccountService& accounts() override { return *this; }
    ObjectTransfers& transfers() override { return *m_transfers; }
    QCoro::Task<Status> appendClientReports(QString uid, QList<ClientReport> entries) override;
    QCoro::Task<Status> admit(QString action, QString account, QString address) override;
    /// In one transaction with the documents of `conditions` locked (PgDocumentStore::write).
    QCoro::Task<Result<bool>> write(DocumentWrite write, DocumentConditions conditions) override
    {
        return m_store->write(std::move(write), std::move(conditions));
    }

private:
    PgServerBackend(Options options, std::shared_ptr<PgPool> pool, std::unique_ptr<PgDocumentStore> store);

    QCoro::Task<Result<Session>> signIn(QString email, QString password) override;
    QCoro::Task<Result<Session>> createAccount(QString email, QString password) override;
    QCoro::Task<Result<Account>> resolve(QString token) override;
    QCoro::Task<Result<bool>> isEmailVerified(QString token) override;
    QCoro::Task<Status> sendVerificationMail(QString token) override;
    QCoro::Task<Status> sendPasswordResetMail(QString email) override;
    QCoro::Task<Result<QString>> changePassword(QString token, QString newPassword) override;
    QCoro::Task<Status> signOut(QString token) override;
    QCoro::Task<Result<int>> mailReminders(ReminderPlan plan) override;

    void setCustomKey(const QString& name, const QString& value) override;
    void setUserIdentifier(const QString& id) override;
    void log(const QString& line) override;
    void recordError(const QString& error, const QString& stackTrace, bool fatal) override;
    void recordFrameworkError(const QString& details) override;
    /// Appends one report without waiting for it.
    void report(const QString& kind, const QString& text);

    /// Runs blocking account work on the workers and awaits it.
    template <typename T>
    QCoro::Task<Result<T>> onWorker(std::function<Result<T>(PgAccounts&)> work);

    Options m_options;
    std::shared_ptr<PgPool> m_pool;
    std::unique_ptr<PgDocumentStore> m_store;
    std::unique_ptr<PgObjectStorage> m_objects;
    std::unique_ptr<PgObjectTransfers> m_transfers;
    std::shared_ptr<PgAccounts> m_accounts;
    std::shared_ptr<PgRateLimits> m_rates;
    QThreadPool m_workers;
    QString m_userIdentifier;
};

} // namespace bx
