#pragma once

#include "server/http/HttpMessage.h"
#include "server/http/RequestLog.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>

namespace bx {

/// One HTTP/1.1 connection: reads a request head, refuses a body over the limit before reading
/// any of it, reads the body, hands the request to the handler and writes its answer, then
/// waits for the next request on the same connection. A head asking for the live WebSocket is
/// only peeked at, so that the socket can be handed to the WebSocket server untouched.
///
/// Owns the socket (until handed over) and deletes itself when the socket closes.
class HttpConnection : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<QCoro::Task<HttpResponse>(HttpRequest)>;
    /// Takes a socket whose head asks for a WebSocket at `path`; it owns the socket from then on.
    using Upgrade = std::function<void(QTcpSocket* socket, QString path, QString bearerToken)>;

    /// Told of every answer written, refusals included.
    using Observer = std::function<void(const RequestRecord& record)>;

    HttpConnection(QTcpSocket* socket, const HttpLimits& limits, Handler handler, Upgrade upgrade);
    ~HttpConnection() override;

    void setObserver(Observer observer) { m_observer = std::move(observer); }

private:
    void readSome();
    void respond(int status, const QCborMap& body, bool close, const QString& userId = {});
    void refuse(int status, const QString& code, const QString& message);
    QCoro::Task<> handle(HttpRequest request);

    QPointer<QTcpSocket> m_socket;
    HttpLimits m_limits;
    Handler m_handler;
    Upgrade m_upgrade;
    Observer m_observer;
    RequestRecord m_record; // the request being read or answered, for the observer
    QElapsedTimer m_started;
    QTimer m_timer;
    HttpRequest m_request;
    qint64 m_bodyLength = -1; // -1: reading a head
    qint64 m_discarding = 0;  // bytes of a refused body still to be read and dropped
    bool m_busy = false;
    bool m_closing = false;
};

} // namespace bx
