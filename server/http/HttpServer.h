#pragma once

#include "lib/base/Result.h"
#include "server/http/ApiHandler.h"
#include "server/http/HttpMessage.h"
#include "server/http/UserCounts.h"
#include "server/http/RequestLog.h"

#include <QHostAddress>
#include <QObject>
#include <QTimer>
#include <QWebSocketServer>

#include <functional>
#include <map>
#include <memory>

class QTcpServer;

namespace bx {

class ServerBackend;
class ServerMetrics;

struct HttpServerOptions
{
    QHostAddress address = QHostAddress::LocalHost;
    quint16 port = 0; // 0: chosen by the system
    QString certificateFile;
    QString keyFile;
    /// Plain HTTP, allowed only on a loopback address.
    bool allowPlainLoopback = false;
    HttpLimits limits;
};

/// The network side of brixel-server: HTTPS (or plain HTTP on loopback when allowed) and the
/// live WebSocket, on one port.
///
/// It reads HTTP/1.1 itself on QTcpServer / QSslServer rather than using Qt HTTP Server: the
/// latter's QAbstractHttpServer (Qt 6.4) hands a request over only once its whole body has
/// been buffered, so a body limit could be checked only after a stranger made the process hold
/// it; here Content-Length is refused before a byte of the body is read, and every connection
/// has its own timeouts. WebSocket handshakes are passed on unread to QWebSocketServer's
/// handleConnection after the session token has been checked.
///
/// The back end outlives the server. Runs on the thread that created it.
class HttpServer : public QObject
{
    Q_OBJECT
public:
    HttpServer(ServerBackend& backend, HttpServerOptions options);
    ~HttpServer() override;

    /// Starts listening; an error for a bad certificate or key, plain HTTP that is not allowed,
    /// or an address that cannot be bound.
    Status listen();
    [[nodiscard]] quint16 port() const;
    [[nodiscard]] bool secure() const { return m_secure; }

    /// Tells `observer` of every answer, WebSocket handshakes included, and keeps the
    /// connection, client and live query counts of `metrics`, which may be null and outlives
    /// the server. Set before listen().
    void observe(std::function<void(const RequestRecord&)> observer, ServerMetrics* metrics);

private:
    void accept();
    void upgrade(QTcpSocket* socket, QString path, QString token);
    void tell(const RequestRecord& record) const;

    ServerBackend& m_backend;
    HttpServerOptions m_options;
    ApiHandler m_handler;
    std::unique_ptr<QTcpServer> m_listener;
    QWebSocketServer m_webSockets;
    std::map<std::pair<QString, quint16>, std::pair<Account, QString>> m_upgrading;
    std::shared_ptr<UserCounts> m_liveConnections = std::make_shared<UserCounts>();
    std::shared_ptr<UserCounts> m_liveQueries = std::make_shared<UserCounts>();
    QTimer m_sweep;
    std::function<void(const RequestRecord&)> m_observer;
    ServerMetrics* m_metrics = nullptr;
    int m_connections = 0;
    bool m_secure = false;
};

} // namespace bx
