#pragma once

// What the benchmarks of brixel-server share: brixel-server processes on loopback, an event
// loop that runs until a condition holds, percentiles and (PeakMemory.h) the memory of a process.
#include "PeakMemory.h"
#include "store/cloud/server/ServerCloud.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace bx::bench {

/// Runs the event loop until `done` holds or the timeout passes; true when it held. Unlike
/// test::waitUntil it never sleeps, so a latency is seen when its event is dispatched.
bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

/// The value below which the share `p` (0 to 1) of `values` lies; -1 when there are none.
double percentile(std::vector<double> values, double p);

/// A brixel-server process (BRIXEL_SERVER_PROGRAM) serving a database on a loopback port the
/// system chose, with plain HTTP. Terminated (killed after 10 s) with the object. Runs on the
/// thread that made it, whose event loop it spins while the server starts.
class ServerProcess
{
public:
    /// The environment of a server of `database`: this process's own without a settings
    /// file or a back-end folder, listening on 127.0.0.1 on a port the system chooses.
    static QProcessEnvironment environment(const QString& database);

    /// Starts the server and waits up to 60 s until it listens; throws std::runtime_error when
    /// it does not.
    explicit ServerProcess(const QProcessEnvironment& environment);
    ~ServerProcess();

    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    [[nodiscard]] qint64 pid() const { return m_process.processId(); }
    [[nodiscard]] QUrl url() const { return m_url; }

    /// A new client of this server only, signed out.
    [[nodiscard]] std::unique_ptr<ServerCloud> client() const;

private:
    QProcess m_process;
    QUrl m_url;
};

} // namespace bx::bench
