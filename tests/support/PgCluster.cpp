/*
 * Runs a private PostgreSQL server for tests by calling initdb, pg_ctl and createdb as child
 * processes. The constructor prepares the folder, initialises the data, appends settings and
 * starts the server; stop() and start() then reuse that folder and port. Server programs go
 * through runServerProgram(), which switches user under root, while createdb is an ordinary client
 * connecting over TCP. Failures travel as std::runtime_error with the program's output, except in
 * the destructor, which reports a test failure instead.
 */
#include "PgCluster.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>

namespace bx::test {

namespace {

const QString BinaryFolder = QStringLiteral("/usr/lib/postgresql/15/bin/");
const QString Superuser = QStringLiteral("postgres");

bool runningAsRoot()
{
    return ::geteuid() == 0;
}

/// A port on 127.0.0.1 that nobody listens on right now (the system's choice for port 0).
int freeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        throw std::runtime_error("PgCluster: no socket for a free port");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    // bind() with port 0 makes the kernel pick a port, and getsockname() reads back which one it
    // was.
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    ::close(fd);
    // Checked only after close(), so the descriptor is released on the failure path too.
    if (!ok)
        throw std::runtime_error("PgCluster: no free loopback port");
    // The port is in network byte order: 5433 is stored as bytes 15 39 (hex), which a
    // little-endian machine would read unconverted as 14613.
    return ntohs(address.sin_port);
}

/// Runs a program to its end; the combined output, or an exception naming it and its output.
QString runProgram(const QString& program, const QStringList& arguments, const QString& workingFolder)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(workingFolder);
    process.start(program, arguments);
    // False from waitForFinished() covers a program that never started and one still running after
    // two minutes. The exit code means something only after a normal exit, so exitStatus() is
    // tested first.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        const QString output = QString::fromLocal8Bit(process.readAll());
        throw std::runtime_error(
            QStringLiteral("PgCluster: %1 %2 failed:\n%3").arg(program, arguments.join(QLatin1Char(' ')), output).toStdString());
    }
    return QString::fromLocal8Bit(process.readAll());
}

} // namespace

// Under root the folder goes to /tmp, because root's own temporary path may be closed to the
// postgres user. If a later step throws, the destructor does not run, but m_dir is already built
// and still removes the folder.
PgCluster::PgCluster()
    : m_dir((runningAsRoot() ? QStringLiteral("/tmp") : QDir::tempPath()) + QStringLiteral("/brixel-pg-XXXXXX"))
{
    if (!m_dir.isValid())
        throw std::runtime_error("PgCluster: no temporary folder");
    if (runningAsRoot()) {
        const passwd* user = ::getpwnam("postgres");
        if (!user)
            throw std::runtime_error("PgCluster: running as root needs the postgres user (package postgresql-15)");
        // QTemporaryDir creates the folder for its owner alone, so ownership must change before
        // initdb writes into it as postgres.
        if (::chown(QFile::encodeName(m_dir.path()).constData(), user->pw_uid, user->pw_gid) != 0)
            throw std::runtime_error("PgCluster: cannot give the temporary folder to the postgres user");
    }
    // The superuser name is given explicitly because initdb would otherwise take the name of the
    // system user running it.
    runServerProgram(QStringLiteral("initdb"),
                     {QStringLiteral("--pgdata=") + dataFolder(), QStringLiteral("--username=") + Superuser,
                      QStringLiteral("--auth=trust"), QStringLiteral("--encoding=UTF8"), QStringLiteral("--no-locale"),
                      QStringLiteral("--no-sync"), QStringLiteral("--no-instructions")});
    // No flushes to the disk: the operating system keeps what the server wrote when the server
    // stops at once, which is all the tests need. Commits still write their WAL before they
    // return, so a commit reported is kept across stop() and start(). Small memory, as many
    // clusters may run side by side.
    QFile config(dataFolder() + QStringLiteral("/postgresql.conf"));
    // Appending is enough: when a setting occurs twice in postgresql.conf, the last one counts.
    if (!config.open(QIODevice::Append | QIODevice::Text))
        throw std::runtime_error("PgCluster: cannot write postgresql.conf");
    config.write(QStringLiteral("\nlisten_addresses = '127.0.0.1'\n"
                                "unix_socket_directories = '%1'\n"
                                "fsync = off\nfull_page_writes = off\n"
                                "shared_buffers = 16MB\ndynamic_shared_memory_type = mmap\n"
                                "max_parallel_workers_per_gather = 0\nmax_connections = 100\n")
                     .arg(m_dir.path())
                     .toUtf8());
    // Writes out QFile's buffer before the server reads the file; the object itself lives on past
    // start().
    config.close();

    // The port is free when chosen but may be taken before the server binds it: try again.
    for (int attempt = 1;; ++attempt) {
        m_port = freeLoopbackPort();
        try {
            start();
            break;
        } catch (const std::runtime_error&) {
            // Attempts 1 and 2 swallow any start failure, not just a taken port, and go on with a
            // new port; the third passes it to the caller.
            if (attempt == 3)
                throw;
        }
    }
}

PgCluster::~PgCluster()
{
    // An exception leaving a destructor would end the whole test program. The server has to stop
    // here, before m_dir deletes its files.
    try {
        stop();
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
}

void PgCluster::runServerProgram(const QString& program, const QStringList& arguments) const
{
    // The "--" ends runuser's own options, so arguments like --pgdata reach the server program.
    if (runningAsRoot())
        runProgram(QStringLiteral("runuser"),
                   QStringList{QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--"), BinaryFolder + program}
                       + arguments,
                   m_dir.path());
    else
        runProgram(BinaryFolder + program, arguments, m_dir.path());
}

void PgCluster::start()
{
    if (m_running)
        return;
    try {
        // With --wait, success means the server accepts connections. The port goes on the command
        // line, so a retry needs no change to postgresql.conf. The 60 second limit lets pg_ctl
        // report a timeout itself before runProgram() gives up at 120.
        runServerProgram(QStringLiteral("pg_ctl"),
                         {QStringLiteral("--pgdata=") + dataFolder(),
                          QStringLiteral("--log=") + m_dir.path() + QStringLiteral("/server.log"), QStringLiteral("--wait"),
                          QStringLiteral("--timeout=60"), QStringLiteral("--options=-p %1").arg(m_port),
                          QStringLiteral("start")});
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(std::string(e.what()) + "\nserver log:\n" + log().toStdString());
    }
    // Set only after success, so stop() does nothing after a failed start.
    m_running = true;
}

void PgCluster::stop()
{
    if (!m_running)
        return;
    // Cleared before the call: if pg_ctl fails here, the destructor does not try a second time.
    m_running = false;
    runServerProgram(QStringLiteral("pg_ctl"),
                     {QStringLiteral("--pgdata=") + dataFolder(), QStringLiteral("--mode=immediate"), QStringLiteral("--wait"),
                      QStringLiteral("stop")});
}

QString PgCluster::createDatabase()
{
    const QString name = QStringLiteral("test%1").arg(++m_databases);
    // template0 takes no connections, so the copy cannot be refused because another session is
    // using the template.
    runProgram(BinaryFolder + QStringLiteral("createdb"),
               {QStringLiteral("--host=127.0.0.1"), QStringLiteral("--port=%1").arg(m_port),
                QStringLiteral("--username=") + Superuser, QStringLiteral("--template=template0"), name},
               m_dir.path());
    return url(name);
}

QString PgCluster::url(const QString& database) const
{
    return QStringLiteral("postgresql://%1@127.0.0.1:%2/%3").arg(Superuser).arg(m_port).arg(database);
}

QString PgCluster::keyValueAddress(const QString& database) const
{
    // libpq takes a host starting with "/" as a socket folder. The port still matters, as it is
    // part of the socket's file name.
    return QStringLiteral("host=%1 port=%2 user=%3 dbname=%4").arg(m_dir.path()).arg(m_port).arg(Superuser, database);
}

QString PgCluster::log() const
{
    QFile file(m_dir.path() + QStringLiteral("/server.log"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("<no server log>");
    // Only the last 8000 bytes, where the reason for a failed start is to be expected.
    return QString::fromUtf8(file.readAll().right(8000));
}

namespace {

/// Stops the shared cluster when the tests end, while the Qt application still exists.
class SharedClusterEnvironment : public ::testing::Environment
{
public:
    std::unique_ptr<PgCluster> cluster;
    // Runs inside RUN_ALL_TESTS(), so a failure reported by the cluster's destructor still counts.
    void TearDown() override { cluster.reset(); }
};

} // namespace

PgCluster& sharedPgCluster()
{
    static SharedClusterEnvironment* environment = nullptr;
    if (!environment) {
        environment = new SharedClusterEnvironment;
        ::testing::AddGlobalTestEnvironment(environment); // GoogleTest owns it from here
    }
    // Tested apart from the environment: the cluster is also null after TearDown() or after a
    // constructor that threw, and the next call then builds a new one.
    if (!environment->cluster)
        environment->cluster = std::make_unique<PgCluster>();
    return *environment->cluster;
}

} // namespace bx::test
