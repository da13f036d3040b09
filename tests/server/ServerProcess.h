#pragma once

#include "store/cloud/server/ServerCloud.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <map>
#include <memory>

namespace bx::test {

/// A real brixel-server process on a loopback port the system chose, with plain HTTP, over a
/// local cloud in its own temporary folder, or over a PostgreSQL database. Stopped and deleted
/// with the object.
class ServerProcess
{
public:
    struct Options
    {
        QString database; // empty: a local cloud in the scratch folder
        std::map<QString, QString> environment; // more settings, or settings replaced
        /// Standard error goes to a file read by output() instead of the test's own.
        bool keepErrors = false;
    };

    ServerProcess();
    explicit ServerProcess(const QString& database);
    /// With more settings in its environment (BRIXEL_MAIL_HOST, BRIXEL_LIMIT_...).
    ServerProcess(const QString& database, const std::map<QString, QString>& settings);
    explicit ServerProcess(const Options& options);
    ~ServerProcess();

    [[nodiscard]] bool running() const { return m_url.isValid(); }
    [[nodiscard]] QUrl url() const { return m_url; }
    /// The operations port: /healthz and /metrics.
    [[nodiscard]] QUrl metricsUrl() const { return m_metricsUrl; }
    /// Ends the process (SIGTERM) and waits for it.
    void stop();
    /// Everything the process wrote after its address lines: standard output (the request
    /// log), then standard error when kept.
    [[nodiscard]] QByteArray output();
    [[nodiscard]] QString scratch() const { return m_dir.path(); }
    /// A new client instance of this server, signed out.
    [[nodiscard]] std::unique_ptr<ServerCloud> client() const;
    /// Ends the process at once (SIGKILL), as a crash or the kernel's OOM killer would.
    void kill();

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QUrl m_url;
    QUrl m_metricsUrl;
    QByteArray m_output;
    QString m_errors;
};

/// A GET on a plain-HTTP server; the status and the body (status 0 when nothing answered).
std::pair<int, QByteArray> rawGet(const QUrl& url);

/// Posts raw bytes to a path of the server; the HTTP status and the answer's body.
std::pair<int, QByteArray> rawPost(const QUrl& server, const QString& path, const QByteArray& body, const QByteArray& token = {});

} // namespace bx::test
