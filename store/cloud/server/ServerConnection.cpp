/*
 * Sends the requests of an instance and holds its session and its choice of server. call() starts
 * at the current server and goes on to the next only when no HTTP response came; any response,
 * even a refusal, ends the search and makes that server current. liveUrl() uses the same index, so
 * the WebSocket follows the requests. An options error found in the constructor ends each call
 * before it reaches the network.
 */
#include "ServerConnection.h"

#include "store/cloud/server/ServerCloud.h"
#include "store/cloud/server/WireProtocol.h"

#include <QCoroNetworkReply>
#include <QFile>
#include <QNetworkReply>
#include <QSslCertificate>

namespace bx {

ServerConnection::ServerConnection(ServerCloudOptions options)
    : m_options(std::move(options)), m_ssl(QSslConfiguration::defaultConfiguration())
{
    m_setupError = ServerCloud::checkOptions(m_options);
    if (!m_options.caFile.isEmpty()) {
        // fromPath reports no error of its own: an unreadable file and one without certificates
        // both give an empty list. The error set here replaces one from checkOptions.
        const QList<QSslCertificate> certificates = QSslCertificate::fromPath(m_options.caFile, QSsl::Pem);
        if (certificates.isEmpty())
            m_setupError = Error(QStringLiteral("no certificate could be read from %1").arg(m_options.caFile),
                                 QStringLiteral("settings"));
        m_ssl.addCaCertificates(certificates);
    }
    // call() owns each reply through a unique_ptr; if the manager deleted replies too, they would
    // be freed twice.
    m_network.setAutoDeleteReplies(false);
}

ServerConnection::~ServerConnection() = default;

void ServerConnection::setSession(std::optional<Account> account, QString token)
{
    m_account = std::move(account);
    m_token = std::move(token);
    // Emitted last, so that slots already read the new account and token.
    emit sessionChanged();
}

QUrl ServerConnection::liveUrl() const
{
    if (m_options.urls.isEmpty())
        return {};
    QUrl url = m_options.urls.value(m_current);
    url.setScheme(url.scheme() == QLatin1String("https") ? QStringLiteral("wss") : QStringLiteral("ws"));
    url.setPath(url.path().chopped(url.path().endsWith(QLatin1Char('/')) ? 1 : 0) + QLatin1String(wire::path::Live));
    return url;
}

void ServerConnection::moveToNextServer()
{
    if (!m_options.urls.isEmpty())
        m_current = (m_current + 1) % m_options.urls.size();
}

QCoro::Task<Result<QCborMap>> ServerConnection::call(QString path, QCborMap body, std::optional<QString> token)
{
    if (m_setupError)
        co_return Error(*m_setupError);
    const QByteArray payload = wire::encode(body);
    QString lastProblem;
    // Each server once, from the current one on. Calls run side by side: the current server
    // moves on only when the one that failed is still current, so that many calls failing on
    // one server together do not turn it back to that server.
    const qsizetype start = m_current;
    for (qsizetype tried = 0; tried < m_options.urls.size(); ++tried) {
        // With three servers and start 2 the order is 2, 0, 1.
        const qsizetype at = (start + tried) % m_options.urls.size();
        QUrl url = m_options.urls.value(at);
        // One trailing slash of the configured path is dropped, so a base with and without it
        // gives the same address.
        url.setPath(url.path().chopped(url.path().endsWith(QLatin1Char('/')) ? 1 : 0) + path);
        QNetworkRequest request(url);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray(wire::CborType));
        request.setRawHeader("Accept", wire::CborType);
        // A given token wins even when it is empty; the request then carries no Authorization
        // header.
        const QString& bearer = token ? *token : m_token;
        if (!bearer.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + bearer.toUtf8());
        // The timeout holds for each server anew: with three silent servers and the default of 30
        // seconds, a call can take about 90.
        request.setTransferTimeout(static_cast<int>(m_options.timeout.count()));
        request.setSslConfiguration(m_ssl);
        std::unique_ptr<QNetworkReply> reply(m_network.post(request, payload));
        co_await reply.get();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid()) {
            // Nothing answered at this address (refused, unknown, timed out, TLS failed).
            lastProblem = QStringLiteral("%1: %2").arg(url.authority(), reply->errorString());
            // If two calls wait on server 0, the first to fail moves the index to 1; the second
            // finds 1 there and leaves it.
            if (m_current == at)
                moveToNextServer();
            continue;
        }
        m_current = at;
        const QByteArray answer = reply->readAll();
        auto parsed = wire::parseBody(answer);
        if (status.toInt() == 200) {
            if (!parsed)
                co_return Error(QStringLiteral("the server's answer could not be read"), QStringLiteral("internal"));
            co_return std::move(*parsed);
        }
        co_return wire::toError(parsed ? QCborValue(*parsed) : QCborValue(),
                                QStringLiteral("the server refused the request (HTTP %1)").arg(status.toInt()));
    }
    co_return Error(QStringLiteral("no server answers (%1)").arg(lastProblem), QStringLiteral("network"));
}

} // namespace bx
