#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace bx::test {

/// A PostgreSQL 15 cluster of its own in a temporary folder: initdb and pg_ctl from
/// /usr/lib/postgresql/15/bin, trust authentication for the superuser "postgres", a free port
/// on 127.0.0.1 and the Unix socket inside the folder. PostgreSQL refuses to run as root, so as
/// root the folder belongs to the postgres user and the server programs run as that user
/// (runuser). The destructor stops the server at once and deletes the folder. The constructor
/// throws std::runtime_error, with the server's log, when the cluster cannot start.
class PgCluster
{
public:
    PgCluster();
    ~PgCluster();
    PgCluster(const PgCluster&) = delete;
    PgCluster& operator=(const PgCluster&) = delete;

    /// Creates an empty database with a name of its own and returns its URL.
    QString createDatabase();
    /// postgresql://postgres@127.0.0.1:PORT/NAME
    [[nodiscard]] QString url(const QString& database) const;
    /// The same database as key=value text, through the Unix socket.
    [[nodiscard]] QString keyValueAddress(const QString& database) const;
    [[nodiscard]] int port() const { return m_port; }

    /// Stops the server at once, as a crash would (pg_ctl stop -m immediate).
    void stop();
    /// Starts the stopped server again on the same port with the same data.
    void start();
    [[nodiscard]] QString log() const;

private:
    void runServerProgram(const QString& program, const QStringList& arguments) const;
    [[nodiscard]] QString dataFolder() const { return m_dir.path() + QStringLiteral("/data"); }

    QTemporaryDir m_dir;
    int m_port = 0;
    int m_databases = 0;
    bool m_running = false;
};

/// One cluster for the whole test program, started on first use and stopped when the tests
/// end. Each test takes its own database from it (createDatabase()), so tests stay apart.
PgCluster& sharedPgCluster();

} // namespace bx::test
