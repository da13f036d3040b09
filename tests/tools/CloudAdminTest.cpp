/*
 * Drives the administration command in-process, with strings in place of the standard streams, and
 * checks its exit status, output and effects. One test works on a cloud folder and the other on a
 * PostgreSQL database, both following an account from creation through its verification mail to
 * the verified state. The steps build on one another: the account must exist before the mail, and
 * the mail before its code. Both end by checking that listing commands print no secrets.
 */
#include "tools/brixel-cloud/CloudAdmin.h"

#include "store/cloud/local/LocalCloud.h"
#include "store/cloud/local/auth/LocalAuth.h"
#include "server/PgAccounts.h"
#include "tests/support/PgCluster.h"
#include "tests/support/Printers.h"
#include "tests/support/TempCloud.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace bx;
using namespace bx::test;

namespace {

struct AdminRun
{
    int status;
    QString out;
    QString err;
};

// Runs one command as a fresh call that opens its target anew, so what a later call sees must have
// been stored by an earlier one. The input stands for what a user would type, such as a password
// line.
AdminRun admin(const QString& folder, QStringList args, QString input = {})
{
    QString out, err;
    QTextStream in(&input), outStream(&out), errStream(&err);
    args.prepend(folder);
    // Prepended after the folder so that it lands in front of it: {"stats"} becomes --folder, the
    // path, stats. A connection URL or a string with "dbname=" selects the database instead.
    args.prepend(folder.startsWith("postgresql:") || folder.contains("dbname=") ? "--database" : "--folder");
    const int status = runCloudAdmin(args, in, outStream, errStream);
    outStream.flush();
    errStream.flush();
    return {status, out, err};
}

} // namespace

// The administration path a developer follows: create a cloud, add an account, read the
// verification mail from the outbox, apply its code, look at the statistics.
TEST(CloudAdmin, CreatesACloudAndManagesAccountsWithoutPrintingSecrets)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + "/cloud";

    // Status 1 means the target refused, as opposed to 2 for wrong usage. The next check makes
    // sure that the refused command left no folder behind.
    EXPECT_EQ(admin(folder, {"stats"}).status, 1) << "no cloud is created by a reading command";
    EXPECT_FALSE(QDir(folder).exists());

    AdminRun init = admin(folder, {"init"});
    ASSERT_EQ(init.status, 0) << init.err.toStdString();
    EXPECT_TRUE(QFile::exists(folder + "/store.sqlite"));

    AdminRun added = admin(folder, {"add-account", "ann@example.com"}, "s3cret-pass\n");
    ASSERT_EQ(added.status, 0) << added.err.toStdString();
    // The address is taken, so a different password must not help: the second attempt fails, and
    // the sign-in below still uses the first password.
    EXPECT_EQ(admin(folder, {"add-account", "ann@example.com"}, "another1\n").status, 1);

    // A verification mail, as the application sends it, lands in the outbox.
    {
        LocalCloudOptions options;
        options.folder = folder;
        // The folder has to exist from init by now. Opening fails here if it does not, instead of
        // starting an empty cloud.
        options.create = false;
        options.fastPasswordHash = true;
        auto cloud = LocalCloud::open(options);
        ASSERT_TRUE(cloud);
        auto account = await((*cloud)->auth().signIn("ann@example.com", "s3cret-pass"));
        ASSERT_TRUE(account);
        ASSERT_TRUE(await((*cloud)->auth().sendVerificationMail(*account)));
    }
    AdminRun outbox = admin(folder, {"outbox"});
    ASSERT_EQ(outbox.status, 0);
    // The file path is the last of the tab-separated columns, as local mails have no state column
    // after it. Trimming drops the line end, and with a single mail there is a single line.
    const QString mailFile = outbox.out.trimmed().split('\t').last();
    QFile mail(mailFile);
    ASSERT_TRUE(mail.open(QIODevice::ReadOnly)) << mailFile.toStdString();
    // The code is recognised by its shape, a run of at least 40 letters, digits, dashes or
    // underscores, which is longer than ordinary words in the mail.
    const auto code = QRegularExpression("[A-Za-z0-9_-]{40,}").match(QString::fromUtf8(mail.readAll()));
    ASSERT_TRUE(code.hasMatch());

    // The tabs matter: "unverified" contains "verified", so a search without them would match in
    // both states.
    EXPECT_TRUE(admin(folder, {"accounts"}).out.contains("\tunverified\t"));
    EXPECT_EQ(admin(folder, {"apply-verification", code.captured()}).status, 0);
    EXPECT_EQ(admin(folder, {"apply-verification", code.captured()}).status, 1) << "a code works once";
    EXPECT_TRUE(admin(folder, {"accounts"}).out.contains("\tverified\t"));

    AdminRun stats = admin(folder, {"stats"});
    ASSERT_EQ(stats.status, 0);
    EXPECT_TRUE(stats.out.contains("accounts: 1"));
    EXPECT_TRUE(stats.out.contains("outbox mails: 1"));

    QFile keyFile(folder + "/encryption.key");
    ASSERT_TRUE(keyFile.open(QIODevice::ReadOnly));
    const QString key = QString::fromLatin1(keyFile.readAll().trimmed());
    for (const QStringList& command : {QStringList{"stats"}, QStringList{"accounts"}, QStringList{"outbox"}}) {
        // Both streams are searched, because a secret in an error message would be as bad as one
        // in the listing.
        const AdminRun run = admin(folder, command);
        for (const QString& secret : {key, QString("s3cret-pass"), QString("$argon2id")})
            EXPECT_FALSE(run.out.contains(secret) || run.err.contains(secret)) << command.join(' ').toStdString();
    }
    EXPECT_EQ(admin(folder, {"no-such-command"}).status, 2);
}

// The same commands on the PostgreSQL database of a Brixel server (--database URL).
TEST(CloudAdmin, ManagesAServersDatabaseWithTheSameCommands)
{
    const QString url = sharedPgCluster().createDatabase();
    EXPECT_EQ(admin(url, {"stats"}).status, 1) << "no schema is made by a reading command";
    AdminRun init = admin(url, {"init"});
    ASSERT_EQ(init.status, 0) << init.err.toStdString();
    EXPECT_EQ(init.out.trimmed(), "server database ready");
    EXPECT_EQ(admin(url, {"init"}).status, 0) << "init runs again safely";

    AdminRun added = admin(url, {"add-account", "ann@example.com"}, "s3cret-pass\n");
    ASSERT_EQ(added.status, 0) << added.err.toStdString();
    // Differs from the first address in case alone and must still count as the same account.
    EXPECT_EQ(admin(url, {"add-account", "ANN@example.com"}, "another1\n").status, 1);
    // The first column printed by add-account is the uid, which the mail request below needs.
    const QString uid = added.out.section('\t', 0, 0);

    // A verification mail, as a server process sends it, lands in the outbox table.
    PgAccounts accounts(std::make_shared<PgPool>(url, 1), {});
    ASSERT_TRUE(accounts.mailVerification(uid).ok());
    AdminRun outbox = admin(url, {"outbox"});
    ASSERT_EQ(outbox.status, 0);
    const QStringList mail = outbox.out.trimmed().split('\t');
    // A server's line has five columns: time, address, subject, mail number and state. The checks
    // below rely on these positions, and the number in column 3 is what the mail command takes.
    ASSERT_EQ(mail.size(), 5) << outbox.out.toStdString();
    EXPECT_EQ(mail[1], "ann@example.com");
    EXPECT_EQ(mail[4], "queued") << "no mail server has taken it yet";
    AdminRun body = admin(url, {"mail", mail[3]});
    ASSERT_EQ(body.status, 0) << body.err.toStdString();
    const auto code = QRegularExpression("[A-Za-z0-9_-]{40,}").match(body.out);
    ASSERT_TRUE(code.hasMatch()) << body.out.toStdString();

    EXPECT_TRUE(admin(url, {"accounts"}).out.contains("\tunverified\t"));
    EXPECT_EQ(admin(url, {"apply-verification", code.captured()}).status, 0);
    EXPECT_EQ(admin(url, {"apply-verification", code.captured()}).status, 1) << "a code works once";
    EXPECT_TRUE(admin(url, {"accounts"}).out.contains("\tverified\t"));

    AdminRun stats = admin(url, {"stats"});
    ASSERT_EQ(stats.status, 0) << stats.err.toStdString();
    EXPECT_TRUE(stats.out.contains("accounts: 1"));
    EXPECT_TRUE(stats.out.contains("outbox mails: 1"));
    for (const QStringList& command : {QStringList{"stats"}, QStringList{"accounts"}, QStringList{"outbox"}}) {
        const AdminRun run = admin(url, command);
        // The verification code is among the secrets here: it belongs in the output of mail, not
        // in the outbox listing.
        for (const QString& secret : {QString("s3cret-pass"), QString("$argon2id"), code.captured()})
            EXPECT_FALSE(run.out.contains(secret) || run.err.contains(secret)) << command.join(' ').toStdString();
    }
}
