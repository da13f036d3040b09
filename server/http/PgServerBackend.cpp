/*
 * Serves accounts, documents, objects, rate limits and crash reports from one PostgreSQL database.
 * The document store has its own connections, and the rest share one pool. Account calls go
 * through onWorker, which runs a blocking job on m_workers while the coroutine waits for its
 * Result. Crash reports use the same workers: entries from clients are awaited, the server's own
 * are left to run. The jobs capture copies and shared pointers, not the back end itself.
 */
#include "PgServerBackend.h"

#include "server/Migrator.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

namespace bx {

namespace {

/// A crash-report text is cut here so one report cannot grow the table without bound.
constexpr qsizetype MaxReportChars = 64 * 1024;

} // namespace

Result<std::unique_ptr<PgServerBackend>> PgServerBackend::open(const QString& url, Options options)
{
    PgDocumentStore::Options storeOptions;
    // The connections are split between the store and the pool: 8 gives 4 and 4, 5 gives 2 and 2.
    // Each side gets at least 1, so a setting of 1 makes 2 in all.
    storeOptions.connections = std::max(1, options.connections / 2);
    auto store = PgDocumentStore::open(url, storeOptions);
    if (!store)
        return store.error();
    auto pool = std::make_shared<PgPool>(url, std::max(1, options.connections / 2));
    return std::unique_ptr<PgServerBackend>(new PgServerBackend(std::move(options), std::move(pool), std::move(*store)));
}

PgServerBackend::PgServerBackend(Options options, std::shared_ptr<PgPool> pool, std::unique_ptr<PgDocumentStore> store)
    : m_options(std::move(options)), m_pool(std::move(pool)), m_store(std::move(store))
{
    m_objects = std::make_unique<PgObjectStorage>(m_pool);
    auto objects = std::make_shared<PgObjects>(m_pool);
    // Read from m_options, as the parameter has been moved from by now. The quota is set on the
    // PgObjects that the transfers use.
    objects->setQuota(m_options.storageQuotaBytes);
    m_transfers = std::make_unique<PgObjectTransfers>(std::move(objects));
    m_rates = std::make_shared<PgRateLimits>(m_pool, m_options.rates);
    PgAccounts::Options accountOptions;
    accountOptions.fastHash = m_options.fastHash;
    m_accounts = std::make_shared<PgAccounts>(m_pool, accountOptions);
    // As many threads as the pool was given connections, though the transfers' own workers draw on
    // the same pool.
    m_workers.setMaxThreadCount(std::max(1, m_options.connections / 2));
}

PgServerBackend::~PgServerBackend()
{
    // Destroying the transfers waits for their workers. The wait after it lets account jobs and
    // reports that are still queued run to their end.
    m_transfers.reset();
    m_workers.waitForDone();
}

template <typename T>
QCoro::Task<Result<T>> PgServerBackend::onWorker(std::function<Result<T>(PgAccounts&)> work)
{
    // The job holds its own reference to the accounts, and after the wait only locals are used.
    // work runs on another thread, so its callers capture by value.
    std::shared_ptr<PgAccounts> accounts = m_accounts;
    std::function<Result<T>()> job = [accounts, work] { return work(*accounts); };
    QFuture<Result<T>> running = QtConcurrent::run(&m_workers, job);
    Result<T> done = co_await running;
    co_return done;
}

namespace {

// Runs inside the same job as the sign-in or account creation, so both steps need only one trip to
// a worker. A failed account passes its error on and no session is kept.
Result<Session> keep(PgAccounts& accounts, const Result<Account>& account)
{
    if (!account)
        return account.error();
    Result<QString> token = accounts.keepSession(account->uid);
    if (!token)
        return token.error();
    return Session{*account, *token};
}

// onWorker carries only a Result<T>, so a bare Status travels as a Result<bool>. The value is true
// whenever there is one; the callers look only at success or error and make a Status of it again.
Result<bool> done(const Status& status)
{
    if (!status)
        return status.error();
    return true;
}

} // namespace

QCoro::Task<Result<Session>> PgServerBackend::signIn(QString email, QString password)
{
    QCoro::Task<Result<Session>> running = onWorker<Session>(
        [email, password](PgAccounts& accounts) { return keep(accounts, accounts.signIn(email, password)); });
    Result<Session> session = co_await running;
    co_return session;
}

QCoro::Task<Result<Session>> PgServerBackend::createAccount(QString email, QString password)
{
    QCoro::Task<Result<Session>> running = onWorker<Session>(
        [email, password](PgAccounts& accounts) { return keep(accounts, accounts.createAccount(email, password)); });
    Result<Session> session = co_await running;
    co_return session;
}

QCoro::Task<Result<Account>> PgServerBackend::resolve(QString token)
{
    QCoro::Task<Result<Account>> running =
        onWorker<Account>([token](PgAccounts& accounts) { return accounts.resumeSession(token); });
    Result<Account> account = co_await running;
    co_return account;
}

QCoro::Task<Result<bool>> PgServerBackend::isEmailVerified(QString token)
{
    QCoro::Task<Result<bool>> running = onWorker<bool>([token](PgAccounts& accounts) -> Result<bool> {
        Result<Account> account = accounts.resumeSession(token);
        if (!account)
            return account.error();
        return accounts.isVerified(account->uid);
    });
    Result<bool> verified = co_await running;
    co_return verified;
}

QCoro::Task<Status> PgServerBackend::sendVerificationMail(QString token)
{
    QCoro::Task<Result<bool>> running = onWorker<bool>([token](PgAccounts& accounts) -> Result<bool> {
        Result<Account> account = accounts.resumeSession(token);
        if (!account)
            return account.error();
        return done(accounts.mailVerification(account->uid));
    });
    Result<bool> mailed = co_await running;
    co_return mailed ? Status() : Status(mailed.error());
}

QCoro::Task<Status> PgServerBackend::sendPasswordResetMail(QString email)
{
    QCoro::Task<Result<bool>> running =
        onWorker<bool>([email](PgAccounts& accounts) { return done(accounts.mailPasswordReset(email)); });
    Result<bool> mailed = co_await running;
    co_return mailed ? Status() : Status(mailed.error());
}

QCoro::Task<Result<QString>> PgServerBackend::changePassword(QString token, QString newPassword)
{
    QCoro::Task<Result<QString>> running = onWorker<QString>([token, newPassword](PgAccounts& accounts) -> Result<QString> {
        Result<Account> account = accounts.resumeSession(token);
        if (!account)
            return account.error();
        // The session is kept after the change, so the returned token is newer than the new
        // password. If keepSession fails, the caller gets an error although the password has
        // already changed.
        if (Status changed = accounts.changePassword(account->uid, newPassword); !changed)
            return changed.error();
        return accounts.keepSession(account->uid);
    });
    Result<QString> renewed = co_await running;
    co_return renewed;
}

QCoro::Task<Status> PgServerBackend::signOut(QString token)
{
    // endSession works on the token itself, so no account is looked up first.
    QCoro::Task<Result<bool>> running =
        onWorker<bool>([token](PgAccounts& accounts) { return done(accounts.endSession(token)); });
    Result<bool> ended = co_await running;
    co_return ended ? Status() : Status(ended.error());
}

QCoro::Task<Status> PgServerBackend::appendClientReports(QString uid, QList<ClientReport> entries)
{
    std::shared_ptr<PgPool> pool = m_pool;
    std::function<Status()> job = [pool, uid, entries] {
        auto db = pool->acquire();
        if (!db)
            return Status(db.error());
        // The entries share one transaction, and the first insert that fails ends the loop with
        // its error. Capturing by reference works because the lambda runs within this job, which
        // owns the copies.
        return (*db)->transaction([&uid, &entries](PgConnection& connection) {
            for (const ClientReport& entry : entries) {
                auto inserted = connection.exec("INSERT INTO crash_reports (user_id, kind, text) VALUES ($1, $2, $3)",
                                                {PgParam::text(uid), PgParam::text(entry.kind),
                                                 PgParam::text(entry.text.left(MaxReportChars))});
                if (!inserted)
                    return Status(inserted.error());
            }
            return Status();
        });
    };
    QFuture<Status> running = QtConcurrent::run(&m_workers, job);
    Status stored = co_await running;
    co_return stored;
}

QCoro::Task<Status> PgServerBackend::admit(QString action, QString account, QString address)
{
    std::shared_ptr<PgRateLimits> rates = m_rates;
    // The rate check ignores the accounts it is handed; going through onWorker keeps its database
    // work off the calling thread. A refusal comes back as the error from the rate limits.
    QCoro::Task<Result<bool>> running =
        onWorker<bool>([rates, action, account, address](PgAccounts&) { return done(rates->admit(action, account, address)); });
    Result<bool> admitted = co_await running;
    co_return admitted ? Status() : Status(admitted.error());
}

QCoro::Task<Result<int>> PgServerBackend::mailReminders(ReminderPlan plan)
{
    QCoro::Task<Result<int>> running =
        onWorker<int>([plan](PgAccounts& accounts) { return accounts.mailReminders(plan); });
    Result<int> mailed = co_await running;
    co_return mailed;
}

// The identifier is copied when the report is made, so a later setUserIdentifier does not relabel
// reports still in the queue. An empty one is stored as NULL. A text of 70000 characters keeps its
// first 65536.
void PgServerBackend::report(const QString& kind, const QString& text)
{
    std::shared_ptr<PgPool> pool = m_pool;
    const QString user = m_userIdentifier;
    const QString cut = text.left(MaxReportChars);
    // Fire and forget: a report never waits for the database, and a failed one is dropped.
    (void)QtConcurrent::run(&m_workers, [pool, kind, cut, user] {
        auto db = pool->acquire();
        if (db)
            (void)(*db)->exec("INSERT INTO crash_reports (user_id, kind, text) VALUES ($1, $2, $3)",
                              {user.isEmpty() ? PgParam::null() : PgParam::text(user), PgParam::text(kind), PgParam::text(cut)});
    });
}

// Each call adds a row of its own, such as "screen=home"; no current value per key is kept.
void PgServerBackend::setCustomKey(const QString& name, const QString& value)
{
    report(QStringLiteral("key"), name + QLatin1Char('=') + value);
}

void PgServerBackend::setUserIdentifier(const QString& id)
{
    m_userIdentifier = id;
}

void PgServerBackend::log(const QString& line)
{
    report(QStringLiteral("log"), line);
}

void PgServerBackend::recordError(const QString& error, const QString& stackTrace, bool fatal)
{
    // The message stands before the stack trace, so the cut in report takes the end of the trace
    // first.
    report(fatal ? QStringLiteral("fatal") : QStringLiteral("error"), error + QLatin1Char('\n') + stackTrace);
}

void PgServerBackend::recordFrameworkError(const QString& details)
{
    report(QStringLiteral("framework"), details);
}

} // namespace bx
