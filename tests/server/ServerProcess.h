#pragma once

#include "store/cloud/server/ServerCloud.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

namespace bx::test {

/// A real brixel-server process on a loopback port the system chose, with plain HTTP, over a
/// local cloud in its own temporary folder, or over a PostgreSQL database. Stopped and deleted
/// with the object.
class ServerProcess
{
public:
    ServerProcess();
    explicit ServerProcess(const QString& database);
    ~ServerProcess();

    [[nodiscard]] bool running() const { return m_url.isValid(); }
    [[nodiscard]] QUrl url() const { return m_url; }
    [[nodiscard]] QString scratch() const { return m_dir.path(); }
    /// A new client instance of this server, signed out.
    [[nodiscard]] std::unique_ptr<ServerCloud> client() const;
    /// Ends the process at once (SIGKILL), as a crash or the kernel's OOM killer would.
    void kill();

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QUrl m_url;
};

/// Posts raw bytes to a path of the server; the HTTP status and the answer's body.
std::pair<int, QByteArray> rawPost(const QUrl& server, const QString& path, const QByteArray& body, const QByteArray& token = {});

} // namespace bx::test
