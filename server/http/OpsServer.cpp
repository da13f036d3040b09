/*
 * Answers health checks and metrics requests with a small HTTP server written directly on sockets.
 * accept takes each connection, waits until the request head is complete and passes its method and
 * path to answer, which awaits the database state from the probe and sends the result through
 * reply. A socket deletes itself once disconnected, and that in turn lowers the count that limits
 * open connections.
 */
#include "OpsServer.h"

#include "server/http/ServerMetrics.h"
#include "server/http/ServerProbe.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace bx {

namespace {
constexpr qint64 MaxHeadBytes = 8 * 1024;
constexpr int MaxConnections = 32;
constexpr int RequestTimeoutMs = 10000;

void reply(QTcpSocket* socket, int status, const QByteArray& contentType, const QByteArray& body)
{
    const QByteArray reason = status == 200 ? "OK" : status == 404 ? "Not Found" : status == 405 ? "Method Not Allowed"
                                                   : status == 503 ? "Service Unavailable" : "Bad Request";
    socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\nContent-Type: " + contentType
                  + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n");
    socket->write(body);
    // The socket closes only after the bytes written have gone out, so the answer is not cut off.
    socket->disconnectFromHost();
}
} // namespace

OpsServer::OpsServer(ServerMetrics& metrics, ServerProbe& probe) : m_metrics(metrics), m_probe(probe)
{
    connect(&m_listener, &QTcpServer::pendingConnectionAvailable, this, &OpsServer::accept);
}

Status OpsServer::listen(const QHostAddress& address, quint16 port)
{
    if (!m_listener.listen(address, port))
        return Error(QStringLiteral("cannot listen for metrics on %1:%2: %3").arg(address.toString()).arg(port).arg(m_listener.errorString()),
                     QStringLiteral("unavailable"));
    return {};
}

void OpsServer::accept()
{
    while (QTcpSocket* socket = m_listener.nextPendingConnection()) {
        if (m_connections >= MaxConnections) {
            // Dropped before it is counted and before the handler that lowers the count is
            // connected, so a refused connection leaves m_connections as it was.
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++m_connections;
        connect(socket, &QObject::destroyed, this, [this] { --m_connections; });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // A watcher that never finishes its request, or never reads the answer, is dropped.
        QTimer::singleShot(RequestTimeoutMs, socket, [socket] { socket->abort(); socket->deleteLater(); });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            if (socket->property("answering").toBool())
                return;
            // Peeked, not read, so each signal sees the head from its start. The 4 extra bytes let
            // a head of exactly 8192 bytes show together with the blank line that ends it.
            const QByteArray peeked = socket->peek(MaxHeadBytes + 4);
            const qsizetype end = peeked.indexOf("\r\n\r\n");
            if (end < 0) {
                if (peeked.size() > MaxHeadBytes)
                    reply(socket, 400, "text/plain; charset=utf-8", "the request head is too large\n");
                return;
            }
            // answer may still be waiting for the probe when more data arrives; this flag keeps
            // that data from starting a second answer.
            socket->setProperty("answering", true);
            const QList<QByteArray> start = peeked.left(peeked.indexOf("\r\n")).split(' ');
            socket->skip(end + 4);
            if (start.size() != 3 || !start[2].startsWith("HTTP/1.")) {
                reply(socket, 400, "text/plain; charset=utf-8", "not an HTTP/1.1 request\n");
                return;
            }
            answer(socket, start[0], start[1]);
        });
    }
}

// method and path are taken by value because the coroutine may go on after the handler's list of
// words is gone.
QCoro::Task<> OpsServer::answer(QTcpSocket* socket, QByteArray method, QByteArray path)
{
    QPointer<OpsServer> self(this);
    QPointer<QTcpSocket> alive(socket);
    // The query is cut off, so "/metrics?x=1" counts as "/metrics".
    const QByteArray target = path.left(path.indexOf('?') >= 0 ? path.indexOf('?') : path.size());
    const bool health = target == "/healthz";
    if (!health && target != "/metrics") {
        reply(socket, 404, "text/plain; charset=utf-8", "only /healthz and /metrics are here\n");
        co_return;
    }
    if (method != "GET") {
        reply(socket, 405, "text/plain; charset=utf-8", "GET only\n");
        co_return;
    }
    QCoro::Task<ServerMetrics::DatabaseState> checking = m_probe.check(!health);
    const ServerMetrics::DatabaseState state = co_await checking;
    // The server or the socket may be deleted during the wait, the socket for example by the
    // request timeout, so neither is touched before this check.
    if (!self || !alive)
        co_return;
    if (health) {
        const QByteArray body = state.up ? "ok\n" : "database unreachable\n";
        reply(socket, state.up ? 200 : 503, "text/plain; charset=utf-8", body);
        co_return;
    }
    // This answers 200 even when the database is down; the state is passed to render instead.
    const QByteArray body = m_metrics.render(state);
    reply(socket, 200, "text/plain; version=0.0.4; charset=utf-8", body);
}

} // namespace bx
