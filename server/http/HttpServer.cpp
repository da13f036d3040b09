/*
 * Accepts TCP or TLS connections on one port, gives each to an HttpConnection and turns WebSocket
 * requests into live sessions. Sockets reach accept() once listen() has succeeded, and their
 * ordinary requests go on to m_handler. A WebSocket request comes back through upgrade(), which
 * checks its path, token and account quota, parks the account in m_upgrading and passes the socket
 * to m_webSockets. After the handshake the newConnection handler finds that entry again and builds
 * the LiveSession.
 */
#include "HttpServer.h"

#include "server/http/HttpConnection.h"
#include "server/http/LiveSession.h"
#include "server/http/ServerBackend.h"
#include "server/http/ServerMetrics.h"
#include "store/cloud/server/WireProtocol.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QWebSocket>

namespace bx {

namespace {
// The key that links a socket in upgrade() to the QWebSocket made from it, which reports the same
// peer address and port.
std::pair<QString, quint16> peerOf(const QAbstractSocket& socket)
{
    return {socket.peerAddress().toString(), socket.peerPort()};
}

/// Writes the refusal of a handshake; the bytes written.
qint64 refuseUpgrade(QTcpSocket* socket, int status, const Error& error)
{
    const QByteArray body = wire::encode(wire::fromError(error));
    const QByteArray answer = "HTTP/1.1 " + QByteArray::number(status) + " Refused\r\nContent-Type: application/cbor\r\nContent-Length: "
                              + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    socket->write(answer);
    // The connection closes only after the queued bytes have gone out, so the refusal can still
    // reach the client.
    socket->disconnectFromHost();
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // A client that never takes the answer would keep the socket open, so five seconds is the most
    // it gets. With the socket as context, the timer does nothing if the socket is already gone.
    QTimer::singleShot(5000, socket, &QObject::deleteLater);
    return answer.size();
}
} // namespace

// NonSecureMode serves HTTPS too: m_webSockets never listens itself and is handed sockets whose
// TLS, if any, the listener has already set up.
HttpServer::HttpServer(ServerBackend& backend, HttpServerOptions options)
    : m_backend(backend), m_options(std::move(options)), m_handler(backend),
      m_webSockets(QStringLiteral("brixel-server"), QWebSocketServer::NonSecureMode)
{
    m_webSockets.setHandshakeTimeout(std::chrono::milliseconds(10000));
    connect(&m_webSockets, &QWebSocketServer::newConnection, this, [this] {
        while (QWebSocket* socket = m_webSockets.nextPendingConnection()) {
            // Only a peer that upgrade() has let through has an entry; any other socket is dropped
            // without a session.
            const auto found = m_upgrading.find({socket->peerAddress().toString(), socket->peerPort()});
            if (found == m_upgrading.end()) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            // Copied out, because erasing destroys the entry. The erasure also tells the socket's
            // destroyed handler in upgrade() that a session has taken over the count.
            auto [account, token] = found->second;
            m_upgrading.erase(found);
            auto* session = new LiveSession(socket, account, token, m_backend, m_handler.rules(), m_options.limits, m_liveQueries, m_metrics);
            // The connection counted in upgrade() is the session's from here on.
            connect(session, &QObject::destroyed, [counts = m_liveConnections, uid = account.uid] { counts->give(uid); });
        }
    });
    // Every ten minutes (600000 ms), counted from a successful listen().
    m_sweep.setInterval(10 * 60 * 1000);
    connect(&m_sweep, &QTimer::timeout, this, [this] { m_handler.transfers().sweep(); });
}

HttpServer::~HttpServer() = default;

void HttpServer::observe(std::function<void(const RequestRecord&)> observer, ServerMetrics* metrics)
{
    m_observer = std::move(observer);
    m_metrics = metrics;
}

void HttpServer::tell(const RequestRecord& record) const
{
    if (m_observer)
        m_observer(record);
}

Status HttpServer::listen()
{
    // Either file name alone selects TLS: with a certificate but no key, opening the key fails and
    // listen() returns an error instead of falling back to plain HTTP.
    const bool haveTls = !m_options.certificateFile.isEmpty() || !m_options.keyFile.isEmpty();
    if (haveTls) {
        QFile certificateFile(m_options.certificateFile);
        QFile keyFile(m_options.keyFile);
        if (!certificateFile.open(QIODevice::ReadOnly))
            return Error(QStringLiteral("cannot read the certificate %1").arg(m_options.certificateFile), QStringLiteral("settings"));
        if (!keyFile.open(QIODevice::ReadOnly))
            return Error(QStringLiteral("cannot read the key %1").arg(m_options.keyFile), QStringLiteral("settings"));
        const QList<QSslCertificate> chain = QSslCertificate::fromData(certificateFile.readAll(), QSsl::Pem);
        const QByteArray keyText = keyFile.readAll();
        // QSslKey has to be told the algorithm, so RSA is tried first and EC when that yields a
        // null key.
        QSslKey key(keyText, QSsl::Rsa, QSsl::Pem);
        if (key.isNull())
            key = QSslKey(keyText, QSsl::Ec, QSsl::Pem);
        if (chain.isEmpty() || key.isNull())
            return Error(QStringLiteral("the certificate or the key cannot be read as PEM"), QStringLiteral("settings"));
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificateChain(chain);
        tls.setPrivateKey(key);
        tls.setProtocol(QSsl::TlsV1_2OrLater);
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        auto server = std::make_unique<QSslServer>();
        server->setSslConfiguration(tls);
        server->setHandshakeTimeout(10000);
        m_listener = std::move(server);
        m_secure = true;
    } else {
        if (!m_options.allowPlainLoopback)
            return Error(QStringLiteral("no certificate and key are configured, and plain HTTP is not allowed"),
                         QStringLiteral("settings"));
        if (!m_options.address.isLoopback())
            return Error(QStringLiteral("plain HTTP is allowed only on a loopback address, not %1").arg(m_options.address.toString()),
                         QStringLiteral("settings"));
        m_listener = std::make_unique<QTcpServer>();
    }
    m_listener->setMaxPendingConnections(64);
    // QSslServer queues a socket only after its TLS handshake. This signal follows the queueing,
    // whereas newConnection can come before there is a socket to fetch.
    connect(m_listener.get(), &QTcpServer::pendingConnectionAvailable, this, &HttpServer::accept);
    if (!m_listener->listen(m_options.address, m_options.port))
        return Error(QStringLiteral("cannot listen on %1:%2: %3")
                         .arg(m_options.address.toString())
                         .arg(m_options.port)
                         .arg(m_listener->errorString()),
                     QStringLiteral("unavailable"));
    m_sweep.start();
    // The timer first fires after a full interval, so one sweep runs at once.
    m_handler.transfers().sweep();
    return {};
}

quint16 HttpServer::port() const
{
    // With port 0 in the options this is the port the system picked; it is 0 before listen() has
    // made a listener.
    return m_listener ? m_listener->serverPort() : 0;
}

void HttpServer::accept()
{
    while (QTcpSocket* socket = m_listener->nextPendingConnection()) {
        // With the default limit of 512, a 513th simultaneous connection is aborted without an
        // HTTP answer. A place falls free when an HttpConnection is destroyed.
        if (m_connections >= m_options.limits.maxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++m_connections;
        // Answers go out at once: with Nagle's algorithm the last piece of an answer waits for
        // the client's delayed acknowledgement (tens of milliseconds per request).
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        auto* connection = new HttpConnection(
            socket, m_options.limits, [this](HttpRequest request) { return m_handler.handle(std::move(request)); },
            [this](QTcpSocket* handed, QString path, QString token) { upgrade(handed, std::move(path), std::move(token)); });
        connection->setObserver([this](const RequestRecord& record) { tell(record); });
        if (m_metrics)
            m_metrics->connectionsChanged(1);
        // The context object `this` drops the handler with the server, so a connection destroyed
        // later does not touch m_connections.
        connect(connection, &QObject::destroyed, this, [this] {
            --m_connections;
            if (m_metrics)
                m_metrics->connectionsChanged(-1);
        });
    }
}

void HttpServer::upgrade(QTcpSocket* socket, QString path, QString token)
{
    // The lambda captures nothing, since the lambda object dies with this statement while the
    // coroutine may still be suspended; parameters live on in the coroutine's frame.
    [](QPointer<HttpServer> self, QPointer<QTcpSocket> socket, QString path, QString token) -> QCoro::Task<> {
        QElapsedTimer clock;
        clock.start();
        RequestRecord record;
        record.time = QDateTime::currentDateTimeUtc();
        record.method = "GET";
        record.path = path;
        record.client = socket->peerAddress();
        // Uses self and socket unchecked, so after the co_await it may be called only once both
        // have been tested. The duration is in microseconds: 2500000 ns become 2500.
        auto refuse = [&](int status, const Error& error) {
            record.status = status;
            record.responseBytes = refuseUpgrade(socket, status, error);
            record.durationUs = clock.nsecsElapsed() / 1000;
            self->tell(record);
        };
        if (path != QLatin1String(wire::path::Live)) {
            refuse(404, Error(QStringLiteral("no WebSocket here"), QStringLiteral("unknown-operation")));
            co_return;
        }
        if (token.isEmpty()) {
            refuse(401, Error(QStringLiteral("sign in first"), QStringLiteral("unauthenticated")));
            co_return;
        }
        QCoro::Task<Result<Account>> resolving = self->m_backend.accounts().resolve(token);
        auto account = co_await resolving;
        // The server or the socket may have been destroyed while the token was being resolved.
        if (!self || !socket)
            co_return;
        // An unreachable account store says nothing about the token, so the client gets 503 and
        // not a 401 that declares its session invalid.
        if (!account && account.error().code == QLatin1String("unavailable")) {
            refuseUpgrade(socket, 503, account.error());
            co_return;
        }
        if (!account) {
            refuse(401, Error(QStringLiteral("the session is not valid"), QStringLiteral("session-expired")));
            co_return;
        }
        // Taken before the handshake, so that pending handshakes fill the quota too: at a limit of
        // 20, 18 sessions and 2 handshakes leave no room for another.
        if (!self->m_liveConnections->take(account->uid, self->m_options.limits.maxLiveConnectionsPerUser)) {
            refuseUpgrade(socket, 429,
                          Error(QStringLiteral("at most %1 live connections per account").arg(self->m_options.limits.maxLiveConnectionsPerUser),
                                QStringLiteral("too-many-requests")));
            co_return;
        }
        // The WebSocket server answers the handshake itself; it is logged as switching here.
        record.status = 101;
        record.userId = account->uid;
        record.durationUs = clock.nsecsElapsed() / 1000;
        self->tell(record);
        // Has to be stored before handleConnection(), because the newConnection handler aborts a
        // socket without an entry.
        self->m_upgrading[peerOf(*socket)] = {*account, token};
        // The peer is computed now, as a destroyed socket can no longer be asked. erase() returns
        // 0 once a session has claimed the entry, and that session's own destroyed handler then
        // gives the count back.
        QObject::connect(socket, &QObject::destroyed, self, [self, peer = peerOf(*socket), uid = account->uid] {
            // A handshake that never became a session gives its connection back.
            if (self && self->m_upgrading.erase(peer) > 0)
                self->m_liveConnections->give(uid);
        });
        self->m_webSockets.handleConnection(socket);
    }(this, socket, std::move(path), std::move(token));
}

} // namespace bx
