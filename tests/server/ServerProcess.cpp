/*
 * Runs the server program as a child process set up through environment variables and learns its
 * two addresses from the first lines of its standard output. The shorter constructors all end in
 * the one taking Options, which blocks until both lines have been read or given up on. A failed
 * start does not throw: it leaves m_url invalid, which running() reports, so callers check that
 * before using the addresses or a client. The raw request helpers stand apart and give back the
 * bare HTTP status and body.
 */
#include "ServerProcess.h"

#include "tests/support/TempCloud.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QFile>
#include <QProcessEnvironment>

namespace bx::test {

ServerProcess::ServerProcess() : ServerProcess(Options{}) {}

ServerProcess::ServerProcess(const QString& database) : ServerProcess(Options{database, {}, false}) {}

ServerProcess::ServerProcess(const QString& database, const std::map<QString, QString>& settings)
    : ServerProcess(Options{database, settings, false})
{
}

ServerProcess::ServerProcess(const Options& options)
{
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("BRIXEL_SERVER_LISTEN"), QStringLiteral("127.0.0.1"));
    env.insert(QStringLiteral("BRIXEL_SERVER_PORT"), QStringLiteral("0"));
    env.insert(QStringLiteral("BRIXEL_SERVER_METRICS_PORT"), QStringLiteral("0"));
    env.insert(QStringLiteral("BRIXEL_SERVER_ALLOW_PLAIN_LOOPBACK"), QStringLiteral("1"));
    if (options.database.isEmpty()) {
        env.insert(QStringLiteral("BRIXEL_SERVER_BACKEND_DIR"), m_dir.path() + QStringLiteral("/cloud"));
    } else {
        env.insert(QStringLiteral("BRIXEL_DATABASE_URL"), options.database);
    }
    // Removed before the loop below, so a value inherited from the test's own environment has no
    // effect while a test can still set one itself.
    env.remove(QStringLiteral("BRIXEL_SETTINGS"));
    for (const auto& [name, value] : options.environment)
        env.insert(name, value);
    m_process.setProcessEnvironment(env);
    if (options.keepErrors) {
        m_errors = m_dir.path() + QStringLiteral("/stderr.log");
        m_process.setStandardErrorFile(m_errors);
    } else {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }
    m_process.start(QStringLiteral(BRIXEL_SERVER_PROGRAM), {QStringLiteral("serve")});
    // The server names its address and then its metrics' address once it listens.
    auto addressOn = [this](const char* scheme) {
        // Also ends when the process does, so a server that fails at once does not cost the full
        // 60 seconds.
        waitUntil([this] { return m_process.canReadLine() || m_process.state() == QProcess::NotRunning; },
                  std::chrono::seconds(60));
        const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
        const qsizetype at = line.indexOf(QLatin1String(scheme));
        return at >= 0 ? QUrl(line.mid(at)) : QUrl();
    };
    m_url = addressOn("http://");
    m_metricsUrl = addressOn("http://");
    // Without the second line the start counts as failed, even if the first gave an address.
    if (!m_metricsUrl.isValid())
        m_url = QUrl();
}

ServerProcess::~ServerProcess()
{
    stop();
}

void ServerProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(10000))
        m_process.kill();
    m_process.waitForFinished();
}

QByteArray ServerProcess::output()
{
    // Reading takes the bytes out of QProcess, so they are kept in m_output for later calls; the
    // error file is read from its beginning each time and must not be added there.
    m_output += m_process.readAllStandardOutput();
    QByteArray all = m_output;
    if (!m_errors.isEmpty()) {
        QFile errors(m_errors);
        if (errors.open(QIODevice::ReadOnly))
            all += errors.readAll();
    }
    return all;
}

void ServerProcess::kill()
{
    m_process.kill();
    m_process.waitForFinished();
}

std::unique_ptr<ServerCloud> ServerProcess::client() const
{
    ServerCloudOptions options;
    options.urls = {m_url};
    options.timeout = std::chrono::seconds(20);
    return std::make_unique<ServerCloud>(options);
}

std::pair<int, QByteArray> rawPost(const QUrl& server, const QString& path, const QByteArray& body, const QByteArray& token)
{
    QNetworkAccessManager network;
    QUrl url = server;
    url.setPath(path);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/cbor"));
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token);
    // Declared after the manager, so it is destroyed first; the reply is also the manager's child
    // and would otherwise be deleted twice.
    std::unique_ptr<QNetworkReply> reply(network.post(request, body));
    waitUntil([&reply] { return reply->isFinished(); }, std::chrono::seconds(30));
    // Without an HTTP status the attribute is an invalid QVariant, so toInt() gives 0.
    return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
}

} // namespace bx::test

namespace bx::test {

std::pair<int, QByteArray> rawGet(const QUrl& url)
{
    QNetworkAccessManager network;
    std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(url)));
    waitUntil([&reply] { return reply->isFinished(); }, std::chrono::seconds(30));
    return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
}

} // namespace bx::test
