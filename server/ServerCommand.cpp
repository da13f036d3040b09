#include "ServerCommand.h"

#include "server/Migrator.h"
#include "server/PgConnection.h"

#include <QFileInfo>
#include <QSettings>

#include <optional>

namespace bx {

namespace {

const char* const Usage = R"(usage: brixel-server COMMAND [--database URL] [--settings FILE]

The Brixel server on PostgreSQL. The database is --database URL, else $BRIXEL_DATABASE_URL,
else the key server/database of the settings file (--settings FILE, else $BRIXEL_SETTINGS):
postgresql://USER@HOST:PORT/NAME or key=value text (host=... dbname=...).

commands:
  init     apply the schema migrations the database lacks and print what was applied;
           safe to run again and from several processes at once
  serve    serve the clients, with the settings of --settings FILE or $BRIXEL_SETTINGS
           and the environment; serve --check only checks them
)";

int fail(QTextStream& err, const Error& error)
{
    err << "brixel-server: " << error.text() << Qt::endl;
    return 1;
}

int init(const QString& url, QTextStream& out, QTextStream& err)
{
    auto connection = PgConnection::open(url);
    if (!connection)
        return fail(err, connection.error());
    auto report = migrateSchema(**connection);
    if (!report)
        return fail(err, report.error());
    for (const Migration& migration : report->applied)
        out << "applied migration " << migration.number << ": " << migration.name << Qt::endl;
    const int known = schemaMigrations().empty() ? 0 : schemaMigrations().back().number;
    if (report->applied.empty())
        out << "schema up to date at version " << report->version << Qt::endl;
    else
        out << "schema at version " << report->version << Qt::endl;
    if (report->version > known)
        out << "note: the database's schema is newer than this program's (version " << known << ")" << Qt::endl;
    return 0;
}

} // namespace

int runServerCommand(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    // Options may stand before or after the command.
    QStringList args;
    std::optional<QString> database;
    QString settings = qEnvironmentVariable("BRIXEL_SETTINGS");
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("--database") && i + 1 < arguments.size()) {
            database = arguments[++i];
        } else if (argument == QLatin1String("--settings") && i + 1 < arguments.size()) {
            settings = arguments[++i];
        } else if (argument == QLatin1String("--help")) {
            out << Usage;
            return 0;
        } else if (argument.startsWith(QLatin1String("--"))) {
            err << Usage;
            return 2;
        } else {
            args << argument;
        }
    }
    if (args.size() != 1) {
        err << Usage;
        return 2;
    }
    const QString command = args.takeFirst();
    if (command != QLatin1String("init") && command != QLatin1String("serve")) {
        err << Usage;
        return 2;
    }
    if (command == QLatin1String("serve")) {
        err << "brixel-server: serving is not built yet" << Qt::endl;
        return 1;
    }
    QString url = database ? *database : qEnvironmentVariable("BRIXEL_DATABASE_URL");
    if (url.isEmpty() && !settings.isEmpty()) {
        if (!QFileInfo::exists(settings)) {
            err << "brixel-server: no settings file " << settings << Qt::endl;
            return 2;
        }
        url = QSettings(settings, QSettings::IniFormat).value(QStringLiteral("server/database")).toString();
    }
    if (url.isEmpty()) {
        err << "brixel-server: no database; give --database URL, set BRIXEL_DATABASE_URL or server/database" << Qt::endl;
        return 2;
    }
    return init(url, out, err);
}

} // namespace bx
