/*
 * Serves the back-end interface from a cloud folder on the local disk. The document store, objects
 * and crash log come from one LocalCloud, opened once and held for the life of the back end.
 * Account calls share no signed-in state: each builds its own LocalAuth over the same folder,
 * signs in or resumes a token on it, does its work and drops it. Sign-in and account creation end
 * by keeping a session, whose token later calls resume.
 */
#include "LocalServerBackend.h"

#include "store/cloud/CrashReports.h"
#include "store/cloud/local/auth/LocalAuth.h"

namespace bx {

Result<std::unique_ptr<LocalServerBackend>> LocalServerBackend::open(const LocalCloudOptions& options)
{
    auto cloud = LocalCloud::open(options);
    if (!cloud)
        return cloud.error();
    LocalCloudOptions kept = options;
    // The folder is taken from the opened cloud, so staging and each LocalAuth use the same one as
    // the cloud, whatever the caller's option said.
    kept.folder = (*cloud)->folder();
    if (Status staging = files::ensureFolder(kept.folder + QStringLiteral("/staging"), files::Sharing{kept.group}); !staging)
        return staging.error();
    return std::unique_ptr<LocalServerBackend>(new LocalServerBackend(std::move(kept), std::move(*cloud)));
}

// The transfers are built from m_cloud and m_options because both parameters have been moved from
// by then. This depends on the header declaring those two members before m_transfers.
LocalServerBackend::LocalServerBackend(LocalCloudOptions options, std::unique_ptr<LocalCloud> cloud)
    : m_options(std::move(options)), m_cloud(std::move(cloud)),
      m_transfers(std::make_unique<StagedObjectTransfers>(m_cloud->storage(), m_options.folder + QStringLiteral("/staging")))
{
}

LocalServerBackend::~LocalServerBackend() = default;

DocumentStore& LocalServerBackend::store()
{
    return m_cloud->store();
}

ObjectStorage& LocalServerBackend::objects()
{
    return m_cloud->storage();
}

CrashReports& LocalServerBackend::crashReports()
{
    return m_cloud->crashReports();
}

// An unknown kind is not lost but written in front of its text: kind "key" with text "a=b" from
// account u7 becomes the log line "[client u7] key a=b". The answer is success whatever the kinds
// were.
QCoro::Task<Status> LocalServerBackend::appendClientReports(QString uid, QList<ClientReport> entries)
{
    // The folder's crash log is the server's own; client entries go in as lines naming the account.
    CrashReports& reports = m_cloud->crashReports();
    const QString from = QStringLiteral("[client %1] ").arg(uid);
    for (const ClientReport& entry : entries) {
        if (entry.kind == QLatin1String("error") || entry.kind == QLatin1String("fatal"))
            reports.recordError(from + entry.text, QString(), entry.kind == QLatin1String("fatal"));
        else if (entry.kind == QLatin1String("framework"))
            reports.recordFrameworkError(from + entry.text);
        else if (entry.kind == QLatin1String("log"))
            reports.log(from + entry.text);
        else
            reports.log(from + entry.kind + QLatin1Char(' ') + entry.text);
    }
    co_return Status();
}

// A LocalAuth carries the signed-in account itself (changePassword and signOut are given none), so
// one shared between calls would mix up the accounts of different clients.
std::unique_ptr<LocalAuth> LocalServerBackend::freshAuth() const
{
    LocalAuth::Options options;
    options.fastHash = m_options.fastPasswordHash;
    return std::make_unique<LocalAuth>(m_options.folder, files::Sharing{m_options.group}, options);
}

namespace {
/// Runs `work` on a LocalAuth signed in with the token's session.
template <typename T, typename Work>
QCoro::Task<Result<T>> withSession(std::unique_ptr<LocalAuth> auth, QString token, Work work)
{
    // A token that cannot be resumed ends the call here, before work runs.
    QCoro::Task<Result<Account>> resuming = auth->resumeSession(token);
    auto account = co_await resuming;
    if (!account)
        co_return account.error();
    // auth and work are parameters of this coroutine, so they live in its frame until the awaited
    // task is done. A lambda that is itself a coroutine reads its captures through work and needs
    // it that long.
    QCoro::Task<Result<T>> working = work(*auth, *account);
    co_return co_await working;
}

// Needs an auth that has just signed in or created the account, since keepSession is told no
// account. The caller keeps auth alive until the task is done.
QCoro::Task<Result<Session>> keep(LocalAuth& auth, Account account)
{
    QCoro::Task<Result<QString>> keeping = auth.keepSession();
    auto token = co_await keeping;
    if (!token)
        co_return token.error();
    co_return Session{std::move(account), std::move(*token)};
}
} // namespace

QCoro::Task<Result<Session>> LocalServerBackend::signIn(QString email, QString password)
{
    auto auth = freshAuth();
    QCoro::Task<Result<Account>> signing = auth->signIn(email, password);
    auto account = co_await signing;
    if (!account)
        co_return account.error();
    QCoro::Task<Result<Session>> keeping = keep(*auth, *account);
    co_return co_await keeping;
}

QCoro::Task<Result<Session>> LocalServerBackend::createAccount(QString email, QString password)
{
    auto auth = freshAuth();
    QCoro::Task<Result<Account>> creating = auth->createAccount(email, password);
    auto account = co_await creating;
    if (!account)
        co_return account.error();
    QCoro::Task<Result<Session>> keeping = keep(*auth, *account);
    co_return co_await keeping;
}

QCoro::Task<Result<Account>> LocalServerBackend::resolve(QString token)
{
    auto auth = freshAuth();
    QCoro::Task<Result<Account>> resuming = auth->resumeSession(token);
    co_return co_await resuming;
}

QCoro::Task<Result<bool>> LocalServerBackend::isEmailVerified(QString token)
{
    return withSession<bool>(freshAuth(), std::move(token),
                             [](LocalAuth& auth, Account account) { return auth.isEmailVerified(account); });
}

QCoro::Task<Status> LocalServerBackend::sendVerificationMail(QString token)
{
    // withSession yields a value or an error, so the Status travels as a Result<bool>, true for
    // sent, and is turned back into a Status below.
    QCoro::Task<Result<bool>> sending = withSession<bool>(
        freshAuth(), std::move(token), [](LocalAuth& auth, Account account) -> QCoro::Task<Result<bool>> {
            QCoro::Task<Status> mailing = auth.sendVerificationMail(account);
            Status sent = co_await mailing;
            if (!sent)
                co_return sent.error();
            co_return true;
        });
    auto sent = co_await sending;
    if (!sent)
        co_return sent.error();
    co_return Status{};
}

QCoro::Task<Status> LocalServerBackend::sendPasswordResetMail(QString email)
{
    auto auth = freshAuth();
    QCoro::Task<Status> mailing = auth->sendPasswordResetMail(email);
    co_return co_await mailing;
}

QCoro::Task<Result<QString>> LocalServerBackend::changePassword(QString token, QString newPassword)
{
    return withSession<QString>(freshAuth(), std::move(token),
                                [newPassword](LocalAuth& auth, Account) -> QCoro::Task<Result<QString>> {
                                    // A refused change returns before keepSession, so the caller
                                    // gets a new token only together with the new password.
                                    QCoro::Task<Status> changing = auth.changePassword(newPassword);
                                    Status changed = co_await changing;
                                    if (!changed)
                                        co_return changed.error();
                                    // The new password ended the old session; this one is still signed in.
                                    QCoro::Task<Result<QString>> keeping = auth.keepSession();
                                    co_return co_await keeping;
                                });
}

QCoro::Task<Status> LocalServerBackend::signOut(QString token)
{
    // The token is resumed first because signOut ends the session its LocalAuth is signed in with.
    // A token that cannot be resumed therefore gives an error, not a quiet success.
    QCoro::Task<Result<bool>> ending =
        withSession<bool>(freshAuth(), std::move(token), [](LocalAuth& auth, Account) -> QCoro::Task<Result<bool>> {
            QCoro::Task<Status> signing = auth.signOut();
            Status out = co_await signing;
            if (!out)
                co_return out.error();
            co_return true;
        });
    auto ended = co_await ending;
    if (!ended)
        co_return ended.error();
    co_return Status{};
}

QCoro::Task<Result<int>> LocalServerBackend::mailReminders(ReminderPlan plan)
{
    // No co_await: the result is ready when the call returns, so the temporary LocalAuth need only
    // last to the end of this statement.
    co_return freshAuth()->mailReminders(plan);
}

} // namespace bx
