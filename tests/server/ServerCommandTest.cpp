#include "server/ServerCommand.h"
#include "server/migrations/Migrations.h"
#include "tests/support/PgCluster.h"
#include "tests/support/Printers.h"

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace bx;
using namespace bx::test;

namespace {

struct Outcome
{
    int status = -1;
    QString out, err;
};

Outcome run(const QStringList& arguments)
{
    Outcome outcome;
    QTextStream out(&outcome.out), err(&outcome.err);
    outcome.status = runServerCommand(arguments, out, err);
    return outcome;
}

} // namespace

// init applies the schema and says what it applied; run again it applies nothing and says so.
// The database may also come from the environment, as key=value text.
TEST(ServerCommand, InitAppliesTheSchemaOnceAndSaysWhat)
{
    PgCluster& cluster = sharedPgCluster();
    const QString url = cluster.createDatabase();
    const Outcome first = run({"init", "--database", url});
    ASSERT_EQ(first.status, 0) << first.err.toStdString();
    EXPECT_TRUE(first.out.startsWith("applied migration 1: ")) << first.out.toStdString();
    const QString latest = QString::number(schemaMigrations().back().number);
    EXPECT_TRUE(first.out.endsWith("schema at version " + latest + "\n")) << first.out.toStdString();

    const QString name = url.section('/', -1);
    qputenv("BRIXEL_DATABASE_URL", cluster.keyValueAddress(name).toUtf8());
    const Outcome again = run({"init"});
    qunsetenv("BRIXEL_DATABASE_URL");
    ASSERT_EQ(again.status, 0) << again.err.toStdString();
    EXPECT_EQ(again.out, "schema up to date at version " + latest + "\n");

    // Or from the settings file the server reads (as the systemd unit runs it).
    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("server.conf"));
    QSettings(settings, QSettings::IniFormat).setValue(QStringLiteral("server/database"), url);
    const Outcome fromFile = run({"init", "--settings", settings});
    ASSERT_EQ(fromFile.status, 0) << fromFile.err.toStdString();
    EXPECT_EQ(fromFile.out, "schema up to date at version " + latest + "\n");
}

TEST(ServerCommand, WrongCommandLinesAndUnreachableDatabasesFail)
{
    qunsetenv("BRIXEL_DATABASE_URL");
    const struct
    {
        QStringList arguments;
        int status;
        QString says;
    } cases[] = {
        {{}, 2, "usage: brixel-server"},
        {{"migrate"}, 2, "usage: brixel-server"},
        {{"init", "--database"}, 2, "usage: brixel-server"},
        {{"init", "--verbose"}, 2, "usage: brixel-server"},
        {{"init"}, 2, "no database"},
        {{"init", "--settings", "/nonexistent/server.conf"}, 2, "no settings file"},
        {{"serve"}, 1, "not built yet"},
        {{"--database", "postgresql://postgres:pa55word@127.0.0.1:1/none", "init"}, 1, "[unavailable]"},
    };
    for (const auto& c : cases) {
        const Outcome outcome = run(c.arguments);
        EXPECT_EQ(outcome.status, c.status) << c.arguments.join(' ').toStdString();
        EXPECT_TRUE(outcome.err.contains(c.says)) << outcome.err.toStdString();
        EXPECT_FALSE(outcome.err.contains("pa55word")) << outcome.err.toStdString();
    }
}
