#include "ServeCommand.h"

#include "lib/base/Files.h"
#include "server/http/LocalServerBackend.h"
#include "server/http/PgServerBackend.h"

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
int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    (void)!::write(signalPipe[1], &byte, 1);
}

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

bool truthy(const QString& text)
{
    const QString t = text.trimmed().toLower();
    return t == QLatin1String("1") || t == QLatin1String("true") || t == QLatin1String("yes");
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
        {"server/maxConnections", "BRIXEL_SERVER_MAX_CONNECTIONS"},
    };
    if (!file.isEmpty()) {
        if (!QFileInfo::exists(file))
            return Error(QStringLiteral("no settings file %1").arg(file), QStringLiteral("settings"));
        QSettings ini(file, QSettings::IniFormat);
        for (const auto& [key, variable] : keys)
            values[QString::fromLatin1(key)] = ini.value(QString::fromLatin1(key)).toString();
    }
    for (const auto& [key, variable] : keys)
        if (env.contains(QString::fromLatin1(variable)))
            values[QString::fromLatin1(key)] = env.value(QString::fromLatin1(variable));

    ServeSettings s;
    const QString listen = values[QStringLiteral("server/listen")];
    if (!listen.isEmpty() && !s.http.address.setAddress(listen))
        return Error(QStringLiteral("server/listen: \"%1\" is not an address").arg(listen), QStringLiteral("settings"));
    auto port = positive(values[QStringLiteral("server/port")], QStringLiteral("server/port"), 8443);
    if (!port || *port > 65535)
        return port ? Error(QStringLiteral("server/port must be at most 65535"), QStringLiteral("settings")) : port.error();
    s.http.port = static_cast<quint16>(*port);
    s.http.certificateFile = values[QStringLiteral("server/certificate")];
    s.http.keyFile = values[QStringLiteral("server/key")];
    s.http.allowPlainLoopback = truthy(values[QStringLiteral("server/allowPlainLoopback")]);
    s.backendFolder = values[QStringLiteral("server/backendFolder")];
    s.database = values[QStringLiteral("server/database")];
    if (s.database.isEmpty() && s.backendFolder.isEmpty())
        return Error(QStringLiteral("neither server/database nor server/backendFolder names what to serve"),
                     QStringLiteral("settings"));
    auto body = positive(values[QStringLiteral("server/maxBodyBytes")], QStringLiteral("server/maxBodyBytes"), s.http.limits.maxBodyBytes);
    if (!body)
        return body.error();
    s.http.limits.maxBodyBytes = *body;
    auto timeout = positive(values[QStringLiteral("server/requestTimeoutMs")], QStringLiteral("server/requestTimeoutMs"),
                            s.http.limits.requestTimeoutMs);
    if (!timeout)
        return timeout.error();
    s.http.limits.requestTimeoutMs = static_cast<int>(*timeout);
    auto connections = positive(values[QStringLiteral("server/maxConnections")], QStringLiteral("server/maxConnections"),
                                s.http.limits.maxConnections);
    if (!connections)
        return connections.error();
    s.http.limits.maxConnections = static_cast<int>(std::min<qint64>(*connections, 1 << 20));
    return s;
}

int runServe(const QStringList& arguments)
{
    QString file = QProcessEnvironment::systemEnvironment().value(QStringLiteral("BRIXEL_SETTINGS"));
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--settings") && i + 1 < arguments.size()) {
            file = arguments[++i];
        } else {
            std::fprintf(stderr, "usage: brixel-server serve [--settings FILE]\n");
            return 2;
        }
    }
    auto settings = ServeSettings::load(file, QProcessEnvironment::systemEnvironment());
    if (!settings) {
        std::fprintf(stderr, "brixel-server: %s\n", qPrintable(settings.error().text()));
        return 2;
    }
    std::unique_ptr<ServerBackend> backend;
    if (!settings->database.isEmpty()) {
        PgServerBackend::Options options;
        auto opened = PgServerBackend::open(settings->database, options);
        if (!opened) {
            std::fprintf(stderr, "brixel-server: %s\n", qPrintable(opened.error().text()));
            return 1;
        }
        backend = std::move(*opened);
    } else {
        LocalCloudOptions cloud;
        cloud.folder = settings->backendFolder;
        auto opened = LocalServerBackend::open(cloud);
        if (!opened) {
            std::fprintf(stderr, "brixel-server: %s\n", qPrintable(opened.error().text()));
            return 1;
        }
        backend = std::move(*opened);
    }
    HttpServer server(*backend, settings->http);
    if (Status listening = server.listen(); !listening) {
        std::fprintf(stderr, "brixel-server: %s\n", qPrintable(listening.error().text()));
        return 1;
    }

    // SIGTERM and SIGINT end the event loop, so the back end closes its files in order.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) == 0) {
        std::signal(SIGTERM, onSignal);
        std::signal(SIGINT, onSignal);
    }
    QSocketNotifier stopping(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stopping, &QSocketNotifier::activated, qApp, &QCoreApplication::quit);

    std::printf("brixel-server listening on %s://%s:%u\n", server.secure() ? "https" : "http",
                qPrintable(settings->http.address.toString()), unsigned(server.port()));
    std::fflush(stdout);
    return QCoreApplication::exec();
}

} // namespace bx
