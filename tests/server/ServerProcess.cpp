#include "ServerProcess.h"

#include "tests/support/TempCloud.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcessEnvironment>

namespace bx::test {

ServerProcess::ServerProcess() : ServerProcess(QString()) {}

ServerProcess::ServerProcess(const QString& database)
{
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("BRIXEL_SERVER_LISTEN"), QStringLiteral("127.0.0.1"));
    env.insert(QStringLiteral("BRIXEL_SERVER_PORT"), QStringLiteral("0"));
    env.insert(QStringLiteral("BRIXEL_SERVER_ALLOW_PLAIN_LOOPBACK"), QStringLiteral("1"));
    if (database.isEmpty()) {
        env.insert(QStringLiteral("BRIXEL_SERVER_BACKEND_DIR"), m_dir.path() + QStringLiteral("/cloud"));
    } else {
        env.insert(QStringLiteral("BRIXEL_DATABASE_URL"), database);
    }
    env.remove(QStringLiteral("BRIXEL_SETTINGS"));
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral(BRIXEL_SERVER_PROGRAM), {QStringLiteral("serve")});
    // The server names its address on its first line once it listens.
    waitUntil([this] { return m_process.canReadLine() || m_process.state() == QProcess::NotRunning; },
              std::chrono::seconds(60));
    const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
    const qsizetype at = line.indexOf(QLatin1String("http://"));
    if (at >= 0)
        m_url = QUrl(line.mid(at));
}

ServerProcess::~ServerProcess()
{
    m_process.terminate();
    if (!m_process.waitForFinished(10000))
        m_process.kill();
    m_process.waitForFinished();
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
    std::unique_ptr<QNetworkReply> reply(network.post(request, body));
    waitUntil([&reply] { return reply->isFinished(); }, std::chrono::seconds(30));
    return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
}

} // namespace bx::test
