#pragma once

#include "lib/base/Result.h"
#include "server/http/HttpServer.h"
#include "server/http/ProtectionSettings.h"

#include <QProcessEnvironment>
#include <QString>

#include <optional>

namespace bx {

/// Settings of `brixel-server serve`, from an INI file and then the environment, which wins:
///
/// | file key                   | environment                        | meaning                                  |
/// |----------------------------|------------------------------------|------------------------------------------|
/// | server/listen              | BRIXEL_SERVER_LISTEN               | address to listen on (default 127.0.0.1) |
/// | server/port                | BRIXEL_SERVER_PORT                 | port (default 8443; 0: chosen by the system) |
/// | server/certificate         | BRIXEL_SERVER_CERTIFICATE          | PEM certificate chain                    |
/// | server/key                 | BRIXEL_SERVER_KEY                  | PEM private key (secret)                 |
/// | server/allowPlainLoopback  | BRIXEL_SERVER_ALLOW_PLAIN_LOOPBACK | plain HTTP without a certificate, loopback only |
/// | server/database            | BRIXEL_DATABASE_URL                | the PostgreSQL database served           |
/// | server/backendFolder       | BRIXEL_SERVER_BACKEND_DIR          | a local cloud folder served instead of a database |
/// | server/maxBodyBytes        | BRIXEL_SERVER_MAX_BODY_BYTES       | largest request body                     |
/// | server/requestTimeoutMs    | BRIXEL_SERVER_REQUEST_TIMEOUT_MS   | time for a request to arrive             |
/// | server/metricsListen       | BRIXEL_SERVER_METRICS_LISTEN       | address of /healthz and /metrics (default 127.0.0.1) |
/// | server/metricsPort         | BRIXEL_SERVER_METRICS_PORT         | their port (0: chosen by the system; unset: none) |
///
/// Mail delivery and the limits against abuse have their keys in ProtectionSettings. The file is
/// named by --settings, else by BRIXEL_SETTINGS. A load that fails because the settings name
/// nothing to serve has the code "unconfigured".
struct ServeSettings
{
    HttpServerOptions http;
    /// The database, when the server serves one; else the local cloud in backendFolder.
    QString database;
    QString backendFolder;
    ProtectionSettings protection;
    QHostAddress metricsAddress = QHostAddress::LocalHost;
    /// No operations port when empty, so that processes sharing a machine do not collide.
    std::optional<quint16> metricsPort;

    static Result<ServeSettings> load(const QString& file, const QProcessEnvironment& environment);
};

/// Runs `serve` until the process is told to stop; the exit status. `serve --check` only
/// loads the settings: 0 when they can be served, 1 when they name nothing to serve yet (so
/// that systemd's ExecCondition skips the start), 255 for settings that are wrong.
int runServe(const QStringList& arguments);

} // namespace bx
