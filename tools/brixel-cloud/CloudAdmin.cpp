/*
 * Runs one administration command against either a local cloud folder or a server's PostgreSQL
 * database. Leading options, the environment and the deployment settings decide which of the two
 * is opened, and the command then works through a common interface without knowing which it got.
 * Results go to the output stream and errors or the usage text to the error stream. The exit
 * status is 0 for success, 1 when the target reports an error and 2 for wrong usage. Opening comes
 * before the command is looked up, and init is the one command that may create a folder or schema.
 */
#include "CloudAdmin.h"

#include "server/Migrator.h"
#include "server/PgAccounts.h"
#include "server/PgConnection.h"
#include "store/cloud/DeploymentSettings.h"
#include "store/cloud/local/LocalCloud.h"
#include "store/cloud/local/LocalDocumentStore.h"
#include "store/cloud/local/auth/LocalAuth.h"

#include <QCoroTask>
#include <QFileInfo>

#include <optional>

namespace bx {

namespace {

const char* const Usage = R"(usage: brixel-cloud [--folder DIR] [--group GROUP] [--database URL] COMMAND [ARGS]

Administers a local cloud folder (default: the deployment settings' cloud/folder), or with
--database (or BRIXEL_DATABASE_URL) the PostgreSQL database of a Brixel server.

commands:
  init                          create the local cloud (nothing happens when it exists)
  stats                         documents per collection, index size, accounts, outbox
  accounts                      list accounts (uid, address, verified, disabled, created)
  add-account EMAIL [--verified]
                                create an account; the password is read from standard input
  verify EMAIL                  mark the address verified
  outbox                        list the mails in the outbox (time, address, subject, file or id;
                                on a server's database also queued, sent or refused)
  mail ID                       print a mail of a server's outbox
  apply-verification CODE       apply a verification code from a mail
  reset-password CODE           apply a password-reset code; the new password is read from
                                standard input
)";

// Blocks until the task has finished, running the event loop meanwhile. The result goes through an
// optional because QCoro::waitFor wants a default-constructible type. The task is handed over as a
// parameter, not a capture, so that it lives in the coroutine's own frame; the reference to result
// stays valid because this function does not return before the coroutine ends.
template <typename T>
T runToEnd(QCoro::Task<T>&& task)
{
    std::optional<T> result;
    QCoro::waitFor([](QCoro::Task<T> inner, std::optional<T>& out) -> QCoro::Task<> {
        out.emplace(co_await std::move(inner));
    }(std::move(task), result));
    return std::move(*result);
}

QString readSecretLine(QTextStream& in)
{
    // At the end of input readLine gives a null string, so a missing password arrives as an empty
    // one and the account code decides about it.
    QString line = in.readLine();
    // readLine already removes one line end, "\n" or "\r\n". This drops carriage returns still
    // left, so "pass\r\r\n" becomes "pass". Blanks stay, as they may belong to the password.
    while (line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    return line;
}

// Returns the exit status so that a caller can report and leave in one statement. Errors with the
// code "usage" also end here with 1, since the code is not looked at.
int fail(QTextStream& err, const Error& error)
{
    err << "brixel-cloud: " << error.text() << Qt::endl;
    return 1;
}

/// What the commands do, on a local cloud folder or on a server's database. The output is the
/// same for both except where a mail lives (a file, or a row of the outbox table).
class AdminTarget
{
public:
    virtual ~AdminTarget() = default;

    // One line of the outbox listing. What where holds depends on the target: a full file path for
    // a local cloud, the mail's number for a server.
    struct Mail
    {
        Timestamp date;
        QString to;
        QString subject;
        QString where;
        /// A server's mails: "queued", "sent" or "refused"; empty for a local cloud's files.
        QString state;
    };
    // The document total is left out because the stats command adds it up from the collections.
    // The location carries its own label, "folder: " or "database: ", so it can be printed as it
    // stands.
    struct Stats
    {
        QString location;
        std::vector<std::pair<QString, qint64>> documentsPerCollection;
        qint64 indexEntries = 0;
        qint64 bytes = 0;
    };

    virtual QString readyText() = 0;
    virtual Result<Stats> stats() = 0;
    virtual Result<QList<LocalAccountInfo>> accounts() = 0;
    virtual Result<Account> addAccount(const QString& email, const QString& password) = 0;
    virtual Status setVerified(const QString& email) = 0;
    virtual Result<QList<Mail>> outbox() = 0;
    virtual Result<QString> mail(const QString& id) = 0;
    virtual Status applyVerificationCode(const QString& code) = 0;
    virtual Status applyPasswordResetCode(const QString& code, const QString& password) = 0;
};

class LocalTarget : public AdminTarget
{
public:
    // The account service is fetched through the member, as the parameter has been moved from by
    // then. This relies on m_cloud being declared before m_auth.
    explicit LocalTarget(std::unique_ptr<LocalCloud> cloud) : m_cloud(std::move(cloud)), m_auth(m_cloud->localAuth()) {}

    QString readyText() override { return QStringLiteral("local cloud ready in ") + m_cloud->folder(); }
    Result<Stats> stats() override
    {
        auto stats = m_cloud->localStore().database().statistics();
        if (!stats)
            return stats.error();
        Stats out{QStringLiteral("folder: ") + m_cloud->folder(), {}, stats->indexEntries, stats->fileBytes};
        for (const auto& [collection, count] : stats->documentsPerCollection)
            out.documentsPerCollection.emplace_back(collection, count);
        return out;
    }
    Result<QList<LocalAccountInfo>> accounts() override { return m_auth.listAccounts(); }
    Result<Account> addAccount(const QString& email, const QString& password) override
    {
        // Account creation is a coroutine on a local cloud but a plain call on a server, so the
        // waiting happens here and the interface stays synchronous.
        return runToEnd(m_auth.createAccount(email, password));
    }
    Status setVerified(const QString& email) override { return m_auth.setVerified(email, true); }
    Result<QList<Mail>> outbox() override
    {
        auto mails = m_auth.listOutbox();
        if (!mails)
            return mails.error();
        QList<Mail> out;
        // The store knows file names; the folder is put in front so that the printed path can be
        // opened from anywhere the folder path is valid.
        for (const auto& m : *mails)
            out.append({m.date, m.to, m.subject, m_cloud->folder() + QStringLiteral("/outbox/") + m.fileName, QString()});
        return out;
    }
    Result<QString> mail(const QString&) override
    {
        return Error(QStringLiteral("the mails of a local cloud are the files that outbox names"), QStringLiteral("usage"));
    }
    Status applyVerificationCode(const QString& code) override { return m_auth.applyVerificationCode(code); }
    Status applyPasswordResetCode(const QString& code, const QString& password) override
    {
        return m_auth.applyPasswordResetCode(code, password);
    }

private:
    std::unique_ptr<LocalCloud> m_cloud;
    // Belongs to the cloud above and is valid as long as that cloud lives.
    LocalAuth& m_auth;
};

class ServerTarget : public AdminTarget
{
public:
    // The account service shares the pool with the queries made here, and is built from the
    // member, so m_pool has to stay declared first.
    explicit ServerTarget(const QString& url)
        : m_pool(std::make_shared<PgPool>(url, 1)), m_accounts(m_pool, PgAccounts::Options{})
    {
    }

    /// Applies the migrations the database lacks (init), or checks that there are none to apply.
    Status prepare(bool migrate)
    {
        // Taking a connection first means that an unreachable database is reported before a
        // command starts its work.
        auto db = m_pool->acquire();
        if (!db)
            return db.error();
        if (migrate) {
            auto report = migrateSchema(**db);
            // The migration report is dropped on success; init prints the ready text instead.
            return report ? Status() : Status(report.error());
        }
        auto version = schemaVersion(**db);
        if (!version)
            return version.error();
        // Version 0 stands for a database on which init has not run, and commands other than init
        // stop here. From 1 on they go ahead.
        if (*version < 1)
            return Error(QStringLiteral("the database holds no Brixel schema; run brixel-cloud --database URL init"),
                         QStringLiteral("failed-precondition"));
        return {};
    }

    QString readyText() override { return QStringLiteral("server database ready"); }
    Result<Stats> stats() override
    {
        auto db = m_pool->acquire();
        if (!db)
            return db.error();
        auto counts = (*db)->exec("SELECT collection, count(*) FROM documents GROUP BY collection ORDER BY collection");
        if (!counts)
            return counts.error();
        // Gives a single row with three columns: index entries, database size in bytes and
        // database name. They are read by position below, so a change of order here has to be made
        // there too.
        auto totals = (*db)->exec("SELECT (SELECT count(*) FROM document_index), pg_database_size(current_database()), "
                                  "current_database()::text");
        if (!totals)
            return totals.error();
        Stats out{QStringLiteral("database: ") + totals->text(0, 2), {}, totals->integer(0, 0), totals->integer(0, 1)};
        for (int i = 0; i < counts->size(); ++i)
            out.documentsPerCollection.emplace_back(counts->text(i, 0), counts->integer(i, 1));
        return out;
    }
    Result<QList<LocalAccountInfo>> accounts() override
    {
        auto rows = m_accounts.listAccounts();
        if (!rows)
            return rows.error();
        QList<LocalAccountInfo> out;
        // Copies into the type the local cloud uses, so that one loop can print the accounts of
        // both targets. The order of the values has to match the fields of LocalAccountInfo.
        for (const PgAccountInfo& a : *rows)
            out.append({a.uid, a.email, a.verified, a.disabled, a.created});
        return out;
    }
    Result<Account> addAccount(const QString& email, const QString& password) override
    {
        return m_accounts.createAccount(email, password);
    }
    Status setVerified(const QString& email) override { return m_accounts.setVerified(email, true); }
    Result<QList<Mail>> outbox() override
    {
        auto mails = m_accounts.listOutbox();
        if (!mails)
            return mails.error();
        QList<Mail> out;
        for (const PgOutboxMail& m : *mails)
            out.append({m.created, m.recipient, m.subject, QString::number(m.id), m.state()});
        return out;
    }
    Result<QString> mail(const QString& id) override
    {
        // "12" is accepted, while an empty or non-numeric text such as "abc" is refused here
        // without asking the database.
        bool ok = false;
        const qint64 number = id.toLongLong(&ok);
        if (!ok)
            return Error(QStringLiteral("a mail is named by its number in the outbox"), QStringLiteral("usage"));
        return m_accounts.mailBody(number);
    }
    Status applyVerificationCode(const QString& code) override { return m_accounts.applyVerificationCode(code); }
    Status applyPasswordResetCode(const QString& code, const QString& password) override
    {
        return m_accounts.applyPasswordResetCode(code, password);
    }

private:
    std::shared_ptr<PgPool> m_pool;
    PgAccounts m_accounts;
};

} // namespace

int runCloudAdmin(const QStringList& arguments, QTextStream& in, QTextStream& out, QTextStream& err)
{
    QStringList args = arguments;
    std::optional<QString> folder, group, database;
    // Stops at the first word without "--", which is the command. An option after it, such as
    // --verified for add-account, therefore stays in the arguments for the command to handle.
    while (!args.isEmpty() && args.first().startsWith(QLatin1String("--"))) {
        const QString option = args.takeFirst();
        // Points at the variable the option fills, or is null for an unknown option. When an
        // option is repeated, the last value wins.
        std::optional<QString>* value = option == QLatin1String("--folder")     ? &folder
                                        : option == QLatin1String("--group")    ? &group
                                        : option == QLatin1String("--database") ? &database
                                                                                : nullptr;
        // An option that ends the line has no value to take, so "--folder" alone falls through to
        // the usage text and status 2.
        if (value && !args.isEmpty())
            *value = args.takeFirst();
        else if (option == QLatin1String("--help")) {
            out << Usage;
            return 0;
        } else {
            err << Usage;
            return 2;
        }
    }
    if (args.isEmpty()) {
        err << Usage;
        return 2;
    }
    const QString command = args.takeFirst();
    // The environment counts when neither option was given, so an explicit --folder is not
    // overruled by a variable set in the shell. If both options are given, the database is used.
    if (!database && !folder) {
        const QString named = qEnvironmentVariable("BRIXEL_DATABASE_URL");
        if (!named.isEmpty())
            database = named;
    }

    std::unique_ptr<AdminTarget> target;
    if (database) {
        auto server = std::make_unique<ServerTarget>(*database);
        // init brings the schema up to date before the target is handed on, so its own branch
        // below has just the ready text left to print.
        if (Status ready = server->prepare(command == QLatin1String("init")); !ready)
            return fail(err, ready.error());
        target = std::move(server);
    } else {
        // The settings are loaded even when --folder is given, because they also supply the
        // remaining options; a failure to load them ends the command.
        auto settings = DeploymentSettings::load();
        if (!settings)
            return fail(err, settings.error());
        LocalCloudOptions options = LocalCloudOptions::fromSettings(*settings);
        // Options from the command line replace the settings one by one, so --folder alone keeps
        // the group from the settings.
        if (folder)
            options.folder = *folder;
        if (group)
            options.group = *group;
        // A mistyped folder gives an error for other commands instead of a new, empty cloud.
        options.create = command == QLatin1String("init");
        options.crashLogFile = settings->crashLogFile;
        auto opened = LocalCloud::open(options);
        if (!opened)
            return fail(err, opened.error());
        target = std::make_unique<LocalTarget>(std::move(*opened));
    }

    // Captures args by reference and so counts what is left at the time of the call. The usage
    // text is written here; the caller just returns 2.
    auto expectArgs = [&](int count) {
        if (args.size() != count) {
            err << Usage;
            return false;
        }
        return true;
    };

    if (command == QLatin1String("init")) {
        if (!expectArgs(0))
            return 2;
        out << target->readyText() << Qt::endl;
        return 0;
    }
    if (command == QLatin1String("stats")) {
        if (!expectArgs(0))
            return 2;
        // The three queries run before the first line is printed, so a failure in any of them
        // leaves the output empty instead of cut short.
        auto stats = target->stats();
        if (!stats)
            return fail(err, stats.error());
        auto accounts = target->accounts();
        if (!accounts)
            return fail(err, accounts.error());
        auto mails = target->outbox();
        if (!mails)
            return fail(err, mails.error());
        out << stats->location << Qt::endl;
        qint64 total = 0;
        for (const auto& [collection, count] : stats->documentsPerCollection) {
            out << "collection " << collection << ": " << count << " documents" << Qt::endl;
            total += count;
        }
        out << "documents: " << total << Qt::endl;
        out << "index entries: " << stats->indexEntries << Qt::endl;
        out << "database bytes: " << stats->bytes << Qt::endl;
        out << "accounts: " << accounts->size() << Qt::endl;
        out << "outbox mails: " << mails->size() << Qt::endl;
        return 0;
    }
    if (command == QLatin1String("accounts")) {
        if (!expectArgs(0))
            return 2;
        auto accounts = target->accounts();
        if (!accounts)
            return fail(err, accounts.error());
        for (const auto& a : *accounts)
            out << a.uid << '\t' << a.email << '\t' << (a.verified ? "verified" : "unverified") << '\t'
                << (a.disabled ? "disabled" : "enabled") << '\t' << a.created.toUtcIsoText() << Qt::endl;
        return 0;
    }
    if (command == QLatin1String("add-account")) {
        // Taken out before counting, so the flag may stand before or after the address:
        // "add-account EMAIL --verified" leaves one argument.
        const bool verified = args.removeAll(QStringLiteral("--verified")) > 0;
        if (!expectArgs(1))
            return 2;
        // Read after the argument check, so a wrong call ends without waiting for input.
        const QString password = readSecretLine(in);
        auto account = target->addAccount(args[0], password);
        if (!account)
            return fail(err, account.error());
        if (verified) {
            // A second step after the account was stored. If it fails, the status is 1 but the
            // account exists, and verify can mark it later.
            if (Status marked = target->setVerified(args[0]); !marked)
                return fail(err, marked.error());
        }
        // The uid comes first, followed by a tab, so that scripts can cut it from the line.
        out << account->uid << '\t' << account->email << Qt::endl;
        return 0;
    }
    if (command == QLatin1String("verify")) {
        if (!expectArgs(1))
            return 2;
        if (Status marked = target->setVerified(args[0]); !marked)
            return fail(err, marked.error());
        out << args[0] << " is verified" << Qt::endl;
        return 0;
    }
    if (command == QLatin1String("outbox")) {
        if (!expectArgs(0))
            return 2;
        auto mails = target->outbox();
        if (!mails)
            return fail(err, mails.error());
        // Tab-separated, with four columns for a local cloud and a fifth for a server. The tab
        // before the state is written together with it, so local lines do not end in an empty
        // column.
        for (const auto& m : *mails)
            out << m.date.toUtcIsoText() << '\t' << m.to << '\t' << m.subject << '\t' << m.where
                << (m.state.isEmpty() ? QString() : QLatin1Char('\t') + m.state) << Qt::endl;
        return 0;
    }
    if (command == QLatin1String("mail")) {
        if (!expectArgs(1))
            return 2;
        auto body = target->mail(args[0]);
        if (!body)
            return fail(err, body.error());
        // The body is printed as stored, without an added line end. The other commands flush
        // through Qt::endl, so this one has to do it explicitly.
        out << *body;
        out.flush();
        return 0;
    }
    if (command == QLatin1String("apply-verification")) {
        if (!expectArgs(1))
            return 2;
        if (Status applied = target->applyVerificationCode(args[0]); !applied)
            return fail(err, applied.error());
        out << "address verified" << Qt::endl;
        return 0;
    }
    if (command == QLatin1String("reset-password")) {
        if (!expectArgs(1))
            return 2;
        // The code comes as an argument but the password from the input, which keeps it out of the
        // shell's history and the process list.
        const QString password = readSecretLine(in);
        if (Status applied = target->applyPasswordResetCode(args[0], password); !applied)
            return fail(err, applied.error());
        out << "password changed" << Qt::endl;
        return 0;
    }
    // Reached by an unknown command, and after a target was opened: on a missing folder the same
    // word ends earlier with status 1.
    err << Usage;
    return 2;
}

} // namespace bx
