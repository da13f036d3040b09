// The Debian packages cpack makes from this build tree. The server's is installed for real
// with apt-get, run from its installed path as its system user against a PostgreSQL cluster
// of the test's own, and purged, after which nothing of it may be left. The application's is
// installed the same way, checked as a menu sees it, started with its menu entry's command and
// purged. Installing needs root; the tests skip otherwise, and when a package of the same name
// is already installed on this machine (it is not theirs to remove).
#include "tests/support/PgCluster.h"
#include "tests/support/Printers.h"
#include "tests/support/TempCloud.h"

#include <QCoroNetworkReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace bx;
using namespace bx::test;

namespace {

// A status of -1 means there was no normal exit: the program timed out, crashed or never started.
// Real exit codes are 0 to 255, so the two can't be confused.
struct Outcome
{
    int status = -1;
    QString output; // standard output and error
};

// Blocks until the program ends or timeoutMs passes. Arguments go to the program directly, without
// a shell, so callers need no quoting and "${Status}" reaches dpkg-query as written.
Outcome run(const QString& program, const QStringList& arguments, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
        int timeoutMs = 240000)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    // Every user can enter the root folder, which matters for programs started through runuser. It
    // also means that any path passed in has to be absolute.
    process.setWorkingDirectory(QStringLiteral("/"));
    process.start(program, arguments);
    Outcome result;
    // Also false when the program could not be started. The status then stays -1, and output holds
    // only this message, not what the program had printed.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        // Reaps the killed child before the QProcess is destroyed.
        process.waitForFinished();
        result.output = QStringLiteral("timed out: ") + program;
        return result;
    }
    result.output = QString::fromUtf8(process.readAll());
    // exitCode() means something only after a normal exit, so a crash is reported as -1.
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

// Keeps debconf from asking questions during an install or purge, where nobody is there to answer
// and run() would wait until its timeout.
QProcessEnvironment quietApt()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DEBIAN_FRONTEND"), QStringLiteral("noninteractive"));
    return env;
}

// True only for a fully installed package. One that was removed but left its settings reads
// "deinstall ok config-files", and an unknown one gives an error text; neither matches.
bool installed(const QString& package)
{
    return run(QStringLiteral("dpkg-query"), {"-W", "-f=${Status}", package}).output.contains(QLatin1String("install ok installed"));
}

// Gives the first reason the tests can't run here, or an empty string when they can. Both the
// suite's and each test's set-up ask it, so they agree on skipping.
QString whyNot()
{
    if (::geteuid() != 0)
        return QStringLiteral("installing packages needs root");
    for (const char* tool : {"apt-get", "dpkg", "dpkg-deb", "dpkg-shlibdeps"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            return QStringLiteral("no %1 here").arg(QLatin1String(tool));
    return {};
}

/// Both packages, made once for the test program in a temporary folder.
class Packages : public ::testing::Test
{
protected:
    // Runs once, before the first test. When the tests can't run it returns early, leaving
    // s_folder null and s_made at -1; SetUp then skips each test before either is used.
    static void SetUpTestSuite()
    {
        if (!whyNot().isEmpty())
            return;
        s_folder = new QTemporaryDir;
        // Uncompressed: the test checks what is in them, not their size.
        s_made = run(QStringLiteral(BRIXEL_CPACK), {"--config", QStringLiteral(BRIXEL_BUILD_DIR "/CPackConfig.cmake"), "-B",
                                                     s_folder->path(), "-D", "CPACK_DEBIAN_COMPRESSION_TYPE=none"});
    }
    static void TearDownTestSuite()
    {
        // Deleting the folder object removes the packages from disk. After a skipped suite the
        // pointer is null and this does nothing.
        delete s_folder;
        s_folder = nullptr;
    }

    void SetUp() override
    {
        // Has to come before the check of s_made: in a skipped suite its status is still -1, and
        // the skip would turn into a failure.
        if (const QString reason = whyNot(); !reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
        ASSERT_EQ(s_made.status, 0) << s_made.output.toStdString();
    }

    // Path of the package made under this name, or an empty string if there is none. The
    // underscore ends the name in the pattern, so "brixel" finds brixel_*.deb but not
    // brixel-server_*.deb.
    static QString package(const QString& name)
    {
        const QStringList found = QDir(s_folder->path()).entryList({name + QStringLiteral("_*.deb")});
        return found.isEmpty() ? QString() : s_folder->filePath(found.first());
    }
    // Asked for a single field, dpkg-deb prints the bare value without its name; trimming drops
    // the line end.
    static QString field(const QString& deb, const QString& name)
    {
        return run(QStringLiteral("dpkg-deb"), {"-f", deb, name}).output.trimmed();
    }

    static inline QTemporaryDir* s_folder = nullptr;
    static inline Outcome s_made;
};

/// Purges the server's package when the test ends, however it ends.
struct PurgeAtEnd
{
    // Runs on an early return from a failed ASSERT too. After a successful purge in the test body,
    // installed() is false and nothing happens. The lock timeout lets apt-get wait up to 120
    // seconds for another package process, well within run()'s 240.
    ~PurgeAtEnd()
    {
        if (installed(QStringLiteral("brixel-server")))
            run(QStringLiteral("apt-get"), {"purge", "-y", "-q", "-o", "DPkg::Lock::Timeout=120", "brixel-server"}, quietApt());
    }
};

/// A server process started from the installed program as the brixel user.
struct InstalledServer
{
    // Returns once two lines of output have been read or waited for. The database must already
    // have been through "init". If the server ends early, metrics stays an invalid URL, which the
    // caller has to check.
    explicit InstalledServer(const QString& database)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("BRIXEL_SETTINGS"), QStringLiteral("/etc/brixel/server.conf")); // the installed settings
        env.insert(QStringLiteral("BRIXEL_DATABASE_URL"), database);
        env.insert(QStringLiteral("BRIXEL_SERVER_PORT"), QStringLiteral("0"));
        env.insert(QStringLiteral("BRIXEL_SERVER_ALLOW_PLAIN_LOOPBACK"), QStringLiteral("1"));
        env.insert(QStringLiteral("BRIXEL_SERVER_METRICS_PORT"), QStringLiteral("0"));
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(QStringLiteral("/"));
        // Errors go straight to the test's own error output, leaving standard output for the lines
        // read below.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral("runuser"), {"-u", "brixel", "--", "/usr/bin/brixel-server", "serve"});
        for (int line = 0; line < 2; ++line) {
            waitUntil([this] { return process.canReadLine() || process.state() == QProcess::NotRunning; }, std::chrono::seconds(60));
            const QString text = QString::fromUtf8(process.readLine()).trimmed();
            if (text.contains(QLatin1String("metrics on ")))
                metrics = QUrl(text.section(QLatin1Char(' '), -1));
        }
    }
    ~InstalledServer()
    {
        // Asks for an orderly end first and kills only after ten seconds; the last wait reaps the
        // process in either case.
        process.terminate();
        if (!process.waitForFinished(10000))
            process.kill();
        process.waitForFinished();
    }
    QProcess process;
    QUrl metrics;
};

// HTTP status of a GET, or 0 when no response came within 30 seconds, since the attribute is then
// unset. The reply is declared after its manager and so is destroyed before it.
int get(const QUrl& url)
{
    QNetworkAccessManager network;
    std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(url)));
    waitUntil([&reply] { return reply->isFinished(); }, std::chrono::seconds(30));
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

} // namespace

TEST_F(Packages, ServerInstallsRunsFromItsPathAndPurgesCleanly)
{
    // Must precede the purge guard below, which would otherwise remove a package the test did not
    // install.
    if (installed(QStringLiteral("brixel-server")))
        GTEST_SKIP() << "a brixel-server package is installed here already";
    const QString deb = package(QStringLiteral("brixel-server"));
    ASSERT_FALSE(deb.isEmpty());
    const QString depends = field(deb, QStringLiteral("Depends"));
    // Matching is by substring, so a name with a suffix, such as libqt6core6t64, passes as well.
    for (const char* library : {"libqt6core6", "libqt6network6", "libqt6websockets6", "libpq5", "libsodium23", "passwd"})
        EXPECT_TRUE(depends.contains(QLatin1String(library))) << library << " not in " << depends.toStdString();
    EXPECT_FALSE(depends.contains(QLatin1String("libqt6gui6"))) << depends.toStdString();
    // The package path is passed as $0, so the shell never parses it as part of the script. The
    // comparison is exact: a further settings file, or another order, fails.
    const QString conffiles = run(QStringLiteral("sh"), {"-c", "dpkg-deb --ctrl-tarfile \"$0\" | tar -xO ./conffiles", deb}).output;
    EXPECT_EQ(conffiles, QStringLiteral("/etc/brixel/server.conf\n/etc/brixel/server.env\n"));

    // Declared before the install so that every ASSERT after it still leaves the machine without
    // the package.
    const PurgeAtEnd purge;
    // Given a path with a slash, apt-get installs that local file and fetches its dependencies
    // from the configured sources.
    const Outcome install = run(QStringLiteral("apt-get"), {"install", "-y", "-q", "-o", "DPkg::Lock::Timeout=120", deb}, quietApt());
    ASSERT_EQ(install.status, 0) << install.output.toStdString();

    // The user, the settings only it and root read, the unit enabled, the programs on the PATH.
    EXPECT_EQ(run(QStringLiteral("getent"), {"passwd", "brixel"}).status, 0);
    for (const char* file : {"/etc/brixel/server.conf", "/etc/brixel/server.env"}) {
        const QFileInfo settings(QString::fromLatin1(file));
        EXPECT_EQ(settings.group(), QStringLiteral("brixel")) << file;
        // Mode 0640 leaves nothing after the mask and passes; 0644 leaves ReadOther and 0660
        // leaves WriteGroup, so both fail.
        EXPECT_EQ(settings.permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::WriteGroup), QFile::Permissions()) << file;
    }
    EXPECT_TRUE(QFileInfo::exists(QStringLiteral("/etc/systemd/system/multi-user.target.wants/brixel-server.service")));
    EXPECT_TRUE(QFileInfo(QStringLiteral("/usr/bin/brixel-cloud")).isExecutable());
    if (!QStandardPaths::findExecutable(QStringLiteral("systemd-analyze")).isEmpty()) {
        const Outcome verified = run(QStringLiteral("systemd-analyze"), {"verify", "/usr/lib/systemd/system/brixel-server.service"});
        EXPECT_EQ(verified.status, 0) << verified.output.toStdString();
    }
    // The shipped settings name no database: the unit's condition skips the start (exit 1).
    QProcessEnvironment shipped = QProcessEnvironment::systemEnvironment();
    // A database named in the tester's own environment would otherwise be inherited and hide that
    // the shipped settings name none.
    shipped.remove(QStringLiteral("BRIXEL_DATABASE_URL"));
    shipped.insert(QStringLiteral("BRIXEL_SETTINGS"), QStringLiteral("/etc/brixel/server.conf"));
    const Outcome unconfigured = run(QStringLiteral("/usr/bin/brixel-server"), {"serve", "--check"}, shipped);
    EXPECT_EQ(unconfigured.status, 1) << unconfigured.output.toStdString();

    {
        // The enclosing block ends the server and the cluster before the purge, which has to
        // remove the brixel user and its folders. Being declared later, the server stops first,
        // while its database is still up.
        PgCluster cluster;
        const QString database = cluster.createDatabase();
        shipped.insert(QStringLiteral("BRIXEL_DATABASE_URL"), database);
        // The same check as above now passes because a database is named, even though "init" has
        // not run yet.
        EXPECT_EQ(run(QStringLiteral("/usr/bin/brixel-server"), {"serve", "--check"}, shipped).status, 0);
        const Outcome init = run(QStringLiteral("runuser"), {"-u", "brixel", "--", "/usr/bin/brixel-server", "init"}, shipped);
        ASSERT_EQ(init.status, 0) << init.output.toStdString();
        EXPECT_TRUE(init.output.contains(QLatin1String("schema at version"))) << init.output.toStdString();

        InstalledServer server(database);
        ASSERT_TRUE(server.metrics.isValid()) << "the installed server did not start";
        // Resolving an absolute path keeps the host and port and replaces whatever path the
        // printed address had.
        EXPECT_EQ(get(server.metrics.resolved(QUrl(QStringLiteral("/healthz")))), 200);
    }

    // Purged here rather than left to the guard, so that the result and what remains can be
    // checked. Unlike a plain remove, a purge also deletes the settings files.
    const Outcome purged = run(QStringLiteral("apt-get"), {"purge", "-y", "-q", "-o", "DPkg::Lock::Timeout=120", "brixel-server"}, quietApt());
    ASSERT_EQ(purged.status, 0) << purged.output.toStdString();
    EXPECT_FALSE(installed(QStringLiteral("brixel-server")));
    for (const char* path : {"/usr/bin/brixel-server", "/usr/bin/brixel-cloud", "/usr/lib/systemd/system/brixel-server.service",
                             "/etc/brixel", "/var/lib/brixel", "/etc/systemd/system/multi-user.target.wants/brixel-server.service",
                             "/etc/systemd/system/brixel-server.service", "/usr/share/doc/brixel-server"})
        EXPECT_FALSE(QFileInfo::exists(QString::fromLatin1(path))) << path << " is left";
    EXPECT_NE(run(QStringLiteral("getent"), {"passwd", "brixel"}).status, 0) << "the brixel user is left";
}

/// Purges the desktop package when the test ends, however it ends.
struct PurgeDesktopAtEnd
{
    // Works as the server's guard does, and likewise finds nothing to do once the test has purged
    // the package itself.
    ~PurgeDesktopAtEnd()
    {
        if (installed(QStringLiteral("brixel")))
            run(QStringLiteral("apt-get"), {"purge", "-y", "-q", "-o", "DPkg::Lock::Timeout=120", "brixel"}, quietApt());
    }
};

TEST_F(Packages, DesktopPackageInstallsItsMenuEntryStartsAndPurgesCleanly)
{
    if (installed(QStringLiteral("brixel")))
        GTEST_SKIP() << "a brixel package is installed here already";
    const QString deb = package(QStringLiteral("brixel"));
    ASSERT_FALSE(deb.isEmpty());
    const QString depends = field(deb, QStringLiteral("Depends"));
    // qt6-qpa-plugins is loaded at run time, not linked, so a scan of the program's linked
    // libraries would not bring it in.
    for (const char* library : {"libqt6widgets6", "libqt6pdf6", "libzip4", "libpoppler-cpp0v5", "qt6-qpa-plugins"})
        EXPECT_TRUE(depends.contains(QLatin1String(library))) << library << " not in " << depends.toStdString();

    PurgeDesktopAtEnd purge;
    const Outcome install = run(QStringLiteral("apt-get"), {"install", "-y", "-q", "-o", "DPkg::Lock::Timeout=120", deb}, quietApt());
    ASSERT_EQ(install.status, 0) << install.output.toStdString();
    const QString entry = QStringLiteral("/usr/share/applications/brixel.desktop");
    ASSERT_TRUE(QFileInfo::exists(entry));
    if (!QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")).isEmpty()) {
        const Outcome valid = run(QStringLiteral("desktop-file-validate"), {entry});
        EXPECT_EQ(valid.status, 0) << valid.output.toStdString();
        // The validator can print warnings and still exit with 0; requiring empty output makes
        // those fail too.
        EXPECT_TRUE(valid.output.isEmpty()) << valid.output.toStdString();
    }
    const QString metainfo = QStringLiteral("/usr/share/metainfo/org.brixel.Brixel.metainfo.xml");
    ASSERT_TRUE(QFileInfo::exists(metainfo));
    if (!QStandardPaths::findExecutable(QStringLiteral("appstreamcli")).isEmpty()) {
        // Without network access the result doesn't depend on whether the links in the file can be
        // reached.
        const Outcome valid = run(QStringLiteral("appstreamcli"), {"validate", "--no-net", metainfo});
        EXPECT_EQ(valid.status, 0) << valid.output.toStdString();
    }
    // Used twice: all of these must exist after the install and none after the purge.
    const QStringList files = {QStringLiteral("/usr/share/icons/hicolor/256x256/apps/brixel.png"), QStringLiteral("/usr/bin/brixel"),
                               QStringLiteral("/usr/bin/brixel-pdftotext"), QStringLiteral("/usr/bin/brixel-cli"),
                               QStringLiteral("/usr/lib/brixel/libApp.so.1"), entry, metainfo};
    for (const QString& file : files)
        EXPECT_TRUE(QFileInfo::exists(file)) << file.toStdString();
    // The loader asks for libApp.so.1; the unversioned name serves only for linking new programs.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/usr/lib/brixel/libApp.so"))) << "a development link in a runtime package";

    // App is found through the executable's RUNPATH.
    const Outcome links = run(QStringLiteral("ldd"), {QStringLiteral("/usr/bin/brixel")});
    EXPECT_FALSE(links.output.contains(QLatin1String("not found"))) << links.output.toStdString();
    // The unreduced "/usr/bin/.." shows the path was built from the executable's own folder, so a
    // copy of the library found elsewhere would not match.
    EXPECT_TRUE(links.output.contains(QLatin1String("/usr/bin/../lib/brixel/libApp.so.1"))) << links.output.toStdString();

    // Started with the menu entry's command, it keeps running (offscreen, in a home of its own).
    QStringList command;
    QFile desktop(entry);
    ASSERT_TRUE(desktop.open(QIODevice::ReadOnly));
    // "Exec=" is five characters, so "Exec=brixel %F" becomes "brixel" and "%F". The last such
    // line wins, and the split is on plain spaces, without regard to quotes.
    for (const QByteArray& line : desktop.readAll().split('\n'))
        if (line.startsWith("Exec="))
            command = QString::fromUtf8(line.mid(5)).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Field codes such as %F stand for files a menu passes; with none chosen they expand to
    // nothing.
    command.removeIf([](const QString& part) { return part.startsWith(QLatin1Char('%')); });
    ASSERT_FALSE(command.isEmpty());
    // takeFirst() also removes the program from the list, leaving only its arguments for start().
    const QString program = QStandardPaths::findExecutable(command.takeFirst());
    EXPECT_EQ(program, QStringLiteral("/usr/bin/brixel"));
    // Declared before the process so that the folder outlives it.
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    // The XDG folders take precedence over HOME, so inherited ones would lead the application out
    // of the temporary home.
    for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "BRIXEL_SETTINGS",
                                 "BRIXEL_CLOUD_BACKEND", "BRIXEL_CLOUD_DIR", "BRIXEL_CLOUD_URL"})
        env.remove(QString::fromLatin1(variable));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess application;
    application.setProcessEnvironment(env);
    application.setProcessChannelMode(QProcess::MergedChannels);
    application.start(program, command);
    ASSERT_TRUE(application.waitForStarted(10000));
    // Here the timeout is the success: false means the application was still running after five
    // seconds.
    EXPECT_FALSE(application.waitForFinished(5000)) << "the application ended: " << application.readAll().toStdString();
    // Ended and reaped before the purge, so nothing is running from the files being removed.
    application.kill();
    application.waitForFinished();

    const Outcome purged = run(QStringLiteral("apt-get"), {"purge", "-y", "-q", "-o", "DPkg::Lock::Timeout=120", "brixel"}, quietApt());
    ASSERT_EQ(purged.status, 0) << purged.output.toStdString();
    EXPECT_FALSE(installed(QStringLiteral("brixel")));
    for (const QString& file : files)
        EXPECT_FALSE(QFileInfo::exists(file)) << file.toStdString() << " is left";
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/usr/lib/brixel"))) << "the library folder is left";
}
