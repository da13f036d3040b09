/*
 * Parses the options, opens the cloud and runs one command on its accounts or its document
 * database. Options stand before the command and override the deployment settings, which are
 * loaded in any case. The cloud is opened before the command name is compared, so even an unknown
 * command first needs a cloud that opens. Each command checks its argument count before it reads
 * input or changes anything; failed operations leave through fail.
 */
#include "CloudAdmin.h"

#include "store/cloud/DeploymentSettings.h"
#include "store/cloud/local/LocalCloud.h"
#include "store/cloud/local/LocalDocumentStore.h"
#include "store/cloud/local/auth/LocalAuth.h"

#include <QCoroTask>
#include <QFileInfo>

#include <optional>

namespace bx {

namespace {

// Printed to the normal output with status 0 for --help, and to the error output with status 2 for
// wrong usage.
const char* const Usage = R"(usage: brixel-cloud [--folder DIR] [--group GROUP] COMMAND [ARGS]

Administers a local cloud folder (default: the deployment settings' cloud/folder).

commands:
  init                          create the local cloud (nothing happens when it exists)
  stats                         documents per collection, index size, accounts, outbox
  accounts                      list accounts (uid, address, verified, disabled, created)
  add-account EMAIL [--verified]
                                create an account; the password is read from standard input
  verify EMAIL                  mark the address verified
  outbox                        list the mails in the outbox
  apply-verification CODE       apply a verification code from a mail
  reset-password CODE           apply a password-reset code; the new password is read from
                                standard input
)";

// Blocks on a nested event loop until the task ends, so a QCoreApplication must exist. The
// optional lets T lack a default constructor. Task and result are passed as parameters because a
// coroutine keeps its parameters across suspension, but not a lambda's captures.
template <typename T>
T runToEnd(QCoro::Task<T>&& task)
{
    std::optional<T> result;
    QCoro::waitFor([](QCoro::Task<T> inner, std::optional<T>& out) -> QCoro::Task<> {
        out.emplace(co_await std::move(inner));
    }(std::move(task), result));
    return std::move(*result);
}

// Drops only the line ending, so spaces stay part of the password: "pass \r\n" gives "pass ". At
// the end of the input the result is an empty text, which the callers pass on to the account
// functions.
QString readSecretLine(QTextStream& in)
{
    QString line = in.readLine();
    while (line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    return line;
}

int fail(QTextStream& err, const Error& error)
{
    err << "brixel-cloud: " << error.text() << Qt::endl;
    return 1;
}

} // namespace

int runCloudAdmin(const QStringList& arguments, QTextStream& in, QTextStream& out, QTextStream& err)
{
    QStringList args = arguments;
    std::optional<QString> folder, group;
    // Stops at the first word without "--", so an option after the command, such as --verified, is
    // left for that command.
    while (!args.isEmpty() && args.first().startsWith(QLatin1String("--"))) {
        const QString option = args.takeFirst();
        // An option without a value fails this test and ends as a usage error. The next word is
        // taken as the value whatever it is, and a repeated option keeps its last value.
        if ((option == QLatin1String("--folder") || option == QLatin1String("--group")) && !args.isEmpty())
            (option == QLatin1String("--folder") ? folder : group) = args.takeFirst();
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

    auto settings = DeploymentSettings::load();
    if (!settings)
        return fail(err, settings.error());
    LocalCloudOptions options = LocalCloudOptions::fromSettings(*settings);
    if (folder)
        options.folder = *folder;
    if (group)
        options.group = *group;
    // With any other command a mistyped folder gives an error instead of a new, empty cloud.
    options.create = command == QLatin1String("init");
    options.crashLogFile = settings->crashLogFile;

    auto opened = LocalCloud::open(options);
    if (!opened)
        return fail(err, opened.error());
    LocalCloud& cloud = **opened;
    LocalAuth& auth = cloud.localAuth();

    // Counts what is left in args at the time of the call, so a command must remove its own
    // options first. It prints the usage itself; the caller only returns 2.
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
        // LocalCloud::open has already done the creating, so only the report remains.
        out << "local cloud ready in " << cloud.folder() << Qt::endl;
        return 0;
    }
    if (command == QLatin1String("stats")) {
        if (!expectArgs(0))
            return 2;
        // All three sources are read before the first line is written, so a failure leaves no
        // partial statistics in the output.
        auto stats = cloud.localStore().database().statistics();
        if (!stats)
            return fail(err, stats.error());
        auto accounts = auth.listAccounts();
        if (!accounts)
            return fail(err, accounts.error());
        auto mails = auth.listOutbox();
        if (!mails)
            return fail(err, mails.error());
        out << "folder: " << cloud.folder() << Qt::endl;
        qint64 total = 0;
        for (const auto& [collection, count] : stats->documentsPerCollection) {
            out << "collection " << collection << ": " << count << " documents" << Qt::endl;
            total += count;
        }
        out << "documents: " << total << Qt::endl;
        out << "index entries: " << stats->indexEntries << Qt::endl;
        out << "database bytes: " << stats->fileBytes << Qt::endl;
        out << "accounts: " << accounts->size() << Qt::endl;
        out << "outbox mails: " << mails->size() << Qt::endl;
        return 0;
    }
    if (command == QLatin1String("accounts")) {
        if (!expectArgs(0))
            return 2;
        auto accounts = auth.listAccounts();
        if (!accounts)
            return fail(err, accounts.error());
        for (const auto& a : *accounts)
            out << a.uid << '\t' << a.email << '\t' << (a.verified ? "verified" : "unverified") << '\t'
                << (a.disabled ? "disabled" : "enabled") << '\t' << a.created.toUtcIsoText() << Qt::endl;
        return 0;
    }
    if (command == QLatin1String("add-account")) {
        // Removing the flag lets it stand before or after the address and leaves exactly one
        // argument for the check below.
        const bool verified = args.removeAll(QStringLiteral("--verified")) > 0;
        if (!expectArgs(1))
            return 2;
        const QString password = readSecretLine(in);
        auto account = runToEnd(auth.createAccount(args[0], password));
        if (!account)
            return fail(err, account.error());
        // A separate step after the account was created. If it fails, the status is 1 but the
        // account is not removed here, and the verify command can repeat the step.
        if (verified) {
            if (Status marked = auth.setVerified(args[0], true); !marked)
                return fail(err, marked.error());
        }
        out << account->uid << '\t' << account->email << Qt::endl;
        return 0;
    }
    if (command == QLatin1String("verify")) {
        if (!expectArgs(1))
            return 2;
        if (Status marked = auth.setVerified(args[0], true); !marked)
            return fail(err, marked.error());
        out << args[0] << " is verified" << Qt::endl;
        return 0;
    }
    if (command == QLatin1String("outbox")) {
        if (!expectArgs(0))
            return 2;
        auto mails = auth.listOutbox();
        if (!mails)
            return fail(err, mails.error());
        // The stored file name is extended to a path under the cloud folder, so the last column
        // can be used to open the mail.
        for (const auto& m : *mails)
            out << m.date.toUtcIsoText() << '\t' << m.to << '\t' << m.subject << '\t'
                << cloud.folder() + QStringLiteral("/outbox/") + m.fileName << Qt::endl;
        return 0;
    }
    if (command == QLatin1String("apply-verification")) {
        if (!expectArgs(1))
            return 2;
        if (Status applied = auth.applyVerificationCode(args[0]); !applied)
            return fail(err, applied.error());
        out << "address verified" << Qt::endl;
        return 0;
    }
    if (command == QLatin1String("reset-password")) {
        if (!expectArgs(1))
            return 2;
        // The password is read before the code is tried, so a refused code is reported only after
        // the input was given.
        const QString password = readSecretLine(in);
        if (Status applied = auth.applyPasswordResetCode(args[0], password); !applied)
            return fail(err, applied.error());
        out << "password changed" << Qt::endl;
        return 0;
    }
    // Reached only when the command matched none of the names above.
    err << Usage;
    return 2;
}

} // namespace bx
