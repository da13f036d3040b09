/*
 * Runs a brixel-server child process for the benchmarks and hands out clients for it, beside a
 * wait on the event loop and a percentile. The environment asks for port 0, so the address is
 * known only once the server prints it: the constructor waits for that line through spinUntil and
 * keeps the URL, which client() then uses.
 */
#include "ServerBench.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <stdexcept>

namespace bx::bench {

bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    QTimer tick; // wakes the loop, so that the deadline is seen without any other event
    tick.start(2);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the deadline, so one that already holds gives true even with
    // a timeout of 0.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    // Rounds to the nearest rank, without interpolation: for 4 values and p = 0.5, 0.5 * 3 + 0.5 =
    // 2, the third smallest.
    const auto at = static_cast<size_t>(p * double(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

QProcessEnvironment ServerProcess::environment(const QString& database)
{
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("BRIXEL_SERVER_LISTEN"), QStringLiteral("127.0.0.1"));
    env.insert(QStringLiteral("BRIXEL_SERVER_PORT"), QStringLiteral("0"));
    env.insert(QStringLiteral("BRIXEL_SERVER_ALLOW_PLAIN_LOOPBACK"), QStringLiteral("1"));
    env.insert(QStringLiteral("BRIXEL_DATABASE_URL"), database);
    // Many clients of few accounts from one address: the limits against abuse are not what is
    // measured here.
    for (const char* limit : {"BRIXEL_LIMIT_LIVE_CONNECTIONS", "BRIXEL_LIMIT_LIVE_QUERIES", "BRIXEL_LIMIT_PER_ACCOUNT",
                              "BRIXEL_LIMIT_PER_ADDRESS"})
        env.insert(QString::fromLatin1(limit), QStringLiteral("1000000"));
    // The map starts as a copy of this process's environment, so inherited values have to be taken
    // out.
    env.remove(QStringLiteral("BRIXEL_SETTINGS"));
    env.remove(QStringLiteral("BRIXEL_SERVER_BACKEND_DIR"));
    return env;
}

ServerProcess::ServerProcess(const QProcessEnvironment& environment)
{
    m_process.setProcessEnvironment(environment);
    // Standard error passes through to the benchmark's own, which leaves only standard output for
    // readLine() below.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral(BRIXEL_SERVER_PROGRAM), {QStringLiteral("serve")});
    // The first line names the address once the server listens.
    spinUntil([this] { return m_process.canReadLine() || m_process.state() == QProcess::NotRunning; },
              std::chrono::seconds(60));
    const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
    const qsizetype at = line.indexOf(QLatin1String("http://"));
    // Also covers a timeout or an early exit, since the result of the wait is not looked at. The
    // destructor does not run after this throw; ~QProcess kills a child that is still running.
    if (at < 0)
        throw std::runtime_error("brixel-server did not start: " + line.toStdString());
    m_url = QUrl(line.mid(at));
}

ServerProcess::~ServerProcess()
{
    m_process.terminate();
    if (!m_process.waitForFinished(10000))
        m_process.kill();
    // Collects the process after a kill; returns at once when it has already finished.
    m_process.waitForFinished();
}

std::unique_ptr<ServerCloud> ServerProcess::client() const
{
    ServerCloudOptions options;
    options.urls = {m_url};
    options.timeout = std::chrono::seconds(30);
    return std::make_unique<ServerCloud>(options);
}

} // namespace bx::bench
