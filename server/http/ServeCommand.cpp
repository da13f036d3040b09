/*
 * Loads the settings of `brixel-server serve` and runs the server until the event loop is told to
 * quit. ServeSettings::load lays the environment over the file, checks numbers and addresses, and
 * hands the same two sources to ProtectionSettings::load. From the result runServe opens either
 * the PostgreSQL or the folder back end with a matching probe, then starts mail delivery, the HTTP
 * server and, if asked for, the metrics server. These are locals of runServe, declared so that
 * what is used comes before its user; leaving the function destroys them in reverse.
 */
#include "ServeCommand.h"

#include "lib/base/Files.h"
#include "server/http/LocalServerBackend.h"
#include "server/http/OpsServer.h"
#include "server/http/PgServerBackend.h"
#include "server/http/PgServerProbe.h"
#include "server/http/RequestLog.h"
#include "server/http/ServerMetrics.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace bx {

namespace {
// A connected pair of sockets: the signal handler writes to [1] and the event loop watches [0]. It
// is global because a signal handler gets no argument through which to reach it.
int signalPipe[2] = {-1, -1};

// May interrupt the program at any point, so it does no more than write(), which is allowed in a
// signal handler; calling into Qt from here is not. The byte's value carries no meaning.
void onSignal(int)
{
    const char byte = 1;
    (void)!::write(signalPipe[1], &byte, 1);
}

// Despite the name 0 passes; negative numbers and text that is no number are errors. Blank text
// returns the fallback unchecked, which lets the metrics port use -1 for "not set".
Result<qint64> positive(const QString& text, const QString& name, qint64 fallback)
{
    if (text.trimmed().isEmpty())
        return fallback;
    bool number = false;
    const qint64 value = text.trimmed().toLongLong(&number);
    if (!number || value < 0)
        return Error(QStringLiteral("%1 must be a number, not \"%2\"").arg(name, text), QStringLiteral("settings"));
    return value;
}

/// The storage of a local cloud folder answers while its folder is there.
class FolderProbe : public ServerProbe
{
public:
    explicit FolderProbe(QString folder) : m_folder(std::move(folder)) {}
    QCoro::Task<ServerMetrics::DatabaseState> check(bool) override
    {
        // Answers without suspending. The mail queue is left unset whatever the caller asks, as a
        // folder has no outbox to count.
        co_return ServerMetrics::DatabaseState{QFileInfo(m_folder).isDir(), std::nullopt};
    }

private:
    QString m_folder;
};

bool truthy(const QString& text)
{
    const QString t = text.trimmed().toLower();
    // Other words, "on" included, count as false, and so does blank text.
    return t == QLatin1String("1") || t == QLatin1String("true") || t == QLatin1String("yes");
}
/// An address as the host of a URL: IPv6 in brackets.
QString hostPart(const QHostAddress& address)
{
    // Without the brackets the address ::1 and port 9000 would run together as ::1:9000.
    const QString text = address.toString();
    return address.protocol() == QAbstractSocket::IPv6Protocol ? QLatin1Char('[') + text + QLatin1Char(']') : text;
}
} // namespace

Result<ServeSettings> ServeSettings::load(const QString& file, const QProcessEnvironment& env)
{
    std::map<QString, QString> values;
    const std::pair<const char*, const char*> keys[] = {
        {"server/listen", "BRIXEL_SERVER_LISTEN"},
        {"server/port", "BRIXEL_SERVER_PORT"},
        {"server/certificate", "BRIXEL_SERVER_CERTIFICATE"},
        {"server/key", "BRIXEL_SERVER_KEY"},
        {"server/allowPlainLoopback", "BRIXEL_SERVER_ALLOW_PLAIN_LOOPBACK"},
        {"server/backendFolder", "BRIXEL_SERVER_BACKEND_DIR"},
        {"server/database", "BRIXEL_DATABASE_URL"},
        {"server/maxBodyBytes", "BRIXEL_SERVER_MAX_BODY_BYTES"},
        {"server/requestTimeoutMs", "BRIXEL_SERVER_REQUEST_TIMEOUT_MS"},
        {"server/metricsListen", "BRIXEL_SERVER_METRICS_LISTEN"},
        {"server/metricsPort", "BRIXEL_SERVER_METRICS_PORT"},
        {"server/maxConnections", "BRIXEL_SERVER_MAX_CONNECTIONS"},
    };
    if (!file.isEmpty()) {
        // A file that was named must exist; only an empty name means running on the environment
        // alone.
        if (!QFileInfo::exists(file))
            return Error(QStringLiteral("no settings file %1").arg(file), QStringLiteral("settings"));
        QSettings ini(file, QSettings::IniFormat);
        for (const auto& [key, variable] : keys)
            values[QString::fromLatin1(key)] = ini.value(QString::fromLatin1(key)).toString();
    }
    // A variable that is set replaces the file's value even when it is empty, which brings back
    // the default.
    for (const auto& [key, variable] : keys)
        if (env.contains(QString::fromLatin1(variable)))
            values[QString::fromLatin1(key)] = env.value(QString::fromLatin1(variable));

    ServeSettings s;
    const QString listen = values[QStringLiteral("server/listen")];
    // setAddress runs only for text that is not blank, so the default address stands when nothing
    // is given.
    if (!listen.isEmpty() && !s.http.address.setAddress(listen))
        return Error(QStringLiteral("server/listen: \"%1\" is not an address").arg(listen), QStringLiteral("settings"));
    auto port = positive(values[QStringLiteral("server/port")], QStringLiteral("server/port"), 8443);
    // When a value is present here it is above 65535; otherwise positive() failed and its own
    // error is returned.
    if (!port || *port > 65535)
        return port ? Error(QStringLiteral("server/port must be at most 65535"), QStringLiteral("settings")) : port.error();
    s.http.port = static_cast<quint16>(*port);
    s.http.certificateFile = values[QStringLiteral("server/certificate")];
    s.http.keyFile = values[QStringLiteral("server/key")];
    s.http.allowPlainLoopback = truthy(values[QStringLiteral("server/allowPlainLoopback")]);
    s.backendFolder = values[QStringLiteral("server/backendFolder")];
    s.database = values[QStringLiteral("server/database")];
    // The code "unconfigured" sets this case apart from a wrong value; runServe turns it into an
    // exit status of its own under --check.
    if (s.database.isEmpty() && s.backendFolder.isEmpty())
        return Error(QStringLiteral("neither server/database nor server/backendFolder names what to serve"),
                     QStringLiteral("unconfigured"));
    auto body = positive(values[QStringLiteral("server/maxBodyBytes")], QStringLiteral("server/maxBodyBytes"), s.http.limits.maxBodyBytes);
    if (!body)
        return body.error();
    s.http.limits.maxBodyBytes = *body;
    auto timeout = positive(values[QStringLiteral("server/requestTimeoutMs")], QStringLiteral("server/requestTimeoutMs"),
                            s.http.limits.requestTimeoutMs);
    if (!timeout)
        return timeout.error();
    s.http.limits.requestTimeoutMs = static_cast<int>(*timeout);
    // Fills in further fields of the same limits struct, so it must work on s.http.limits itself
    // and not on a copy.
    auto protection = ProtectionSettings::load(file, env, s.http.limits);
    if (!protection)
        return protection.error();
    if (protection->mail && s.database.isEmpty())
        return Error(QStringLiteral("mail/host: mails are delivered from a database's outbox; name server/database"),
                     QStringLiteral("settings"));
    s.protection = std::move(*protection);
    const QString metricsListen = values[QStringLiteral("server/metricsListen")];
    if (!metricsListen.isEmpty() && !s.metricsAddress.setAddress(metricsListen))
        return Error(QStringLiteral("server/metricsListen: \"%1\" is not an address").arg(metricsListen), QStringLiteral("settings"));
    // The fallback -1 cannot come from the user, as positive() refuses negative input. It leaves
    // metricsPort unset below, and runServe then opens no metrics port.
    auto metricsPort = positive(values[QStringLiteral("server/metricsPort")], QStringLiteral("server/metricsPort"), -1);
    if (!metricsPort || *metricsPort > 65535)
        return metricsPort ? Error(QStringLiteral("server/metricsPort must be at most 65535"), QStringLiteral("settings"))
                           : metricsPort.error();
    if (*metricsPort >= 0)
        s.metricsPort = static_cast<quint16>(*metricsPort);
    // Port 0 is exempt: it asks the system for a free port, so two zeros do not collide.
    if (s.metricsPort && *s.metricsPort != 0 && *s.metricsPort == s.http.port)
        return Error(QStringLiteral("server/metricsPort must differ from server/port"), QStringLiteral("settings"));
    auto connections = positive(values[QStringLiteral("server/maxConnections")], QStringLiteral("server/maxConnections"),
                                s.http.limits.maxConnections);
    if (!connections)
        return connections.error();
    // Held to 1048576, which also keeps the cast to int in range.
    s.http.limits.maxConnections = static_cast<int>(std::min<qint64>(*connections, 1 << 20));
    return s;
}

int runServe(const QStringList& arguments)
{
    // The environment names the file unless --settings does; with the option given twice, the last
    // one counts.
    QString file = QProcessEnvironment::systemEnvironment().value(QStringLiteral("BRIXEL_SETTINGS"));
    bool check = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        // A trailing --settings without a file name fails this test and ends in the usage message
        // with status 2.
        if (arguments[i] == QLatin1String("--settings") && i + 1 < arguments.size()) {
            file = arguments[++i];
        } else if (arguments[i] == QLatin1String("--check")) {
            check = true;
        } else {
            std::fprintf(stderr, "usage: brixel-server serve [--settings FILE] [--check]\n");
            return 2;
        }
    }
    auto settings = ServeSettings::load(file, QProcessEnvironment::systemEnvironment());
    if (!settings) {
        std::fprintf(stderr, "brixel-server: %s\n", qPrintable(settings.error().text()));
        // Under --check the exit status tells the cases apart: 0 for valid settings, 1 when
        // nothing is named to serve, 255 for other errors. A normal start reports either error
        // with 2.
        if (check)
            return settings.error().code == QLatin1String("unconfigured") ? 1 : 255;
        return 2;
    }
    // Ends before a back end is opened or a port is bound, so a check can run beside a serving
    // process.
    if (check)
        return 0;
    std::unique_ptr<ServerBackend> backend;
    std::unique_ptr<ServerProbe> probe;
    // The database wins when both it and a folder are configured.
    if (!settings->database.isEmpty()) {
        probe = std::make_unique<PgServerProbe>(settings->database);
        PgServerBackend::Options options;
        options.rates = settings->protection.rates;
        options.storageQuotaBytes = settings->protection.storageQuotaBytes;
        auto opened = PgServerBackend::open(settings->database, options);
        if (!opened) {
            std::fprintf(stderr, "brixel-server: %s\n", qPrintable(opened.error().text()));
            return 1;
        }
        backend = std::move(*opened);
    } else {
        probe = std::make_unique<FolderProbe>(settings->backendFolder);
        LocalCloudOptions cloud;
        cloud.folder = settings->backendFolder;
        auto opened = LocalServerBackend::open(cloud);
        if (!opened) {
            std::fprintf(stderr, "brixel-server: %s\n", qPrintable(opened.error().text()));
            return 1;
        }
        backend = std::move(*opened);
    }
    std::unique_ptr<PgMailSender> mailSender;
    if (settings->protection.mail) {
        PgMailSender::Options mail = *settings->protection.mail;
        // Goes to standard error because standard output carries the request log.
        mail.log = [](const QString& line) { std::fprintf(stderr, "brixel-server: %s\n", qPrintable(line)); };
        mailSender = std::make_unique<PgMailSender>(settings->database, std::move(mail));
        mailSender->start();
    }
    // One JSON line per request on standard output, after the lines naming the addresses.
    ServerMetrics metrics;
    RequestLog log(stdout);
    HttpServer server(*backend, settings->http);
    // The callback keeps references to log and metrics, so both are declared before the server and
    // outlive it.
    server.observe([&log, &metrics](const RequestRecord& record) {
        log.write(record);
        metrics.record(record);
    }, &metrics);
    if (Status listening = server.listen(); !listening) {
        std::fprintf(stderr, "brixel-server: %s\n", qPrintable(listening.error().text()));
        return 1;
    }
    // Built in any case, but it listens only when a metrics port is set.
    OpsServer ops(metrics, *probe);
    if (settings->metricsPort) {
        if (Status listening = ops.listen(settings->metricsAddress, *settings->metricsPort); !listening) {
            std::fprintf(stderr, "brixel-server: %s\n", qPrintable(listening.error().text()));
            return 1;
        }
    }

    // SIGTERM and SIGINT end the event loop, so the back end closes its files in order.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) == 0) {
        // Installed only once the pair exists, so the handler has a descriptor to write to. If
        // socketpair fails, the signals keep their default action and end the process at once.
        std::signal(SIGTERM, onSignal);
        std::signal(SIGINT, onSignal);
    }
    QSocketNotifier stopping(signalPipe[0], QSocketNotifier::Read);
    // The byte makes signalPipe[0] readable, and quit then runs from the event loop rather than
    // inside the handler. It stays unread, as one quit is enough.
    QObject::connect(&stopping, &QSocketNotifier::activated, qApp, &QCoreApplication::quit);

    // Prints the port from the server rather than from the settings, which may hold 0.
    std::printf("brixel-server listening on %s://%s:%u\n", server.secure() ? "https" : "http",
                qPrintable(settings->http.address.toString()), unsigned(server.port()));
    if (settings->metricsPort)
        std::printf("brixel-server metrics on http://%s:%u/metrics\n", qPrintable(hostPart(settings->metricsAddress)),
                    unsigned(ops.port()));
    // Standard output is buffered when it is not a terminal; without the flush these lines could
    // wait there until the first request is logged.
    std::fflush(stdout);
    // Returning from here destroys the locals in reverse: the servers go first, then the mail
    // sender, then the back end.
    return QCoreApplication::exec();
}

} // namespace bx
