/*
 * Serves one client socket, one request at a time: readSome collects head and body, handle awaits
 * the handler, respond writes the answer, and reading resumes. A negative m_bodyLength means a
 * head is awaited, m_busy holds back reading while the handler runs, and m_closing with
 * m_discarding winds down a refused connection. One timer covers waiting, arrival and closing. A
 * WebSocket upgrade leaves with its socket, and the object deletes itself in either case.
 */
#include "HttpConnection.h"

#include "store/cloud/server/WireProtocol.h"

namespace bx {

namespace {
// Unlisted statuses get a general phrase: 500 becomes "Internal Server Error", 418 just "Error".
QByteArray reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 422: return "Unprocessable Content";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return status >= 500 ? "Internal Server Error" : "Error";
    }
}
} // namespace

// Takes over the socket as its child. The object must live on the heap, since it ends itself with
// deleteLater.
HttpConnection::HttpConnection(QTcpSocket* socket, const HttpLimits& limits, Handler handler, Upgrade upgrade)
    : m_socket(socket), m_limits(limits), m_handler(std::move(handler)), m_upgrade(std::move(upgrade))
{
    socket->setParent(this);
    m_timer.setSingleShot(true);
    // What the timeout means depends on the state: a closing connection is cut, unread bytes earn
    // a 408, and a silent one is dropped without an answer.
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (m_busy)
            return; // the handler's own limits end it
        if (m_closing && m_socket) {
            m_socket->abort();
            return;
        }
        if (m_socket && m_socket->bytesAvailable() > 0)
            refuse(408, QStringLiteral("timeout"), QStringLiteral("the request took too long to arrive"));
        else if (m_socket)
            m_socket->abort();
    });
    connect(socket, &QTcpSocket::readyRead, this, &HttpConnection::readSome);
    connect(socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    // Closes only when the refusal has left the buffer and the unwanted body is drained; whichever
    // finishes last does the closing, here or in readSome.
    connect(socket, &QTcpSocket::bytesWritten, this, [this] {
        if (m_closing && m_discarding == 0 && m_socket && m_socket->bytesToWrite() == 0)
            m_socket->disconnectFromHost();
    });
    m_timer.start(m_limits.idleTimeoutMs);
    // Bytes that came before the connect above won't be announced again. The call is queued so
    // that it runs after construction.
    if (socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &HttpConnection::readSome, Qt::QueuedConnection);
}

HttpConnection::~HttpConnection() = default;

// Runs whenever bytes may be waiting and takes up where the last call stopped; it returns when
// more must arrive.
void HttpConnection::readSome()
{
    if (m_socket && m_discarding > 0) {
        // Read and dropped, never kept, so that the client gets to read the refusal.
        m_discarding -= m_socket->skip(m_discarding);
        if (m_discarding == 0 && m_socket->bytesToWrite() == 0)
            m_socket->disconnectFromHost();
        return;
    }
    // Bytes that arrive while a request is handled stay in the socket until handle calls again.
    if (!m_socket || m_busy || m_closing)
        return;
    if (m_bodyLength < 0) {
        // Peeking leaves an unfinished head in the socket, to be looked at whole next time. The 4
        // extra bytes leave room for the blank line after a head of exactly the maximum size.
        const QByteArray peeked = m_socket->peek(m_limits.maxHeadBytes + 4);
        if (!peeked.isEmpty() && !m_started.isValid()) {
            m_started.start();
            m_record = RequestRecord{};
            m_record.time = QDateTime::currentDateTimeUtc();
            m_record.client = m_socket->peerAddress();
        }
        // Shortens the idle wait once a request begins. It never lengthens it, so sending byte by
        // byte wins no extra time.
        if (!peeked.isEmpty() && m_timer.remainingTime() > m_limits.requestTimeoutMs)
            m_timer.start(m_limits.requestTimeoutMs);
        const qsizetype end = peeked.indexOf("\r\n\r\n");
        if (end < 0) {
            if (peeked.size() > m_limits.maxHeadBytes)
                refuse(431, QStringLiteral("too-large"), QStringLiteral("the request head is too large"));
            return;
        }
        // Splitting at the line feed leaves a carriage return on each line, which trimming
        // removes.
        const QList<QByteArray> lines = peeked.left(end).split('\n');
        const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
        if (start.size() != 3 || !start[2].startsWith("HTTP/1.")) {
            refuse(400, QStringLiteral("malformed"), QStringLiteral("not an HTTP/1.1 request"));
            return;
        }
        HttpRequest request;
        request.method = start[0];
        request.path = QString::fromUtf8(start[1]);
        request.peer = m_socket->peerAddress();
        m_record.method = request.method;
        m_record.path = request.path;
        // -1 stands for no Content-Length and later counts as an empty body.
        qint64 length = -1;
        bool upgrade = false;
        bool chunked = false;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray& line = lines[i];
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            // Header names are case-insensitive in HTTP.
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "content-length") {
                bool number = false;
                length = value.toLongLong(&number);
                if (!number || length < 0) {
                    refuse(400, QStringLiteral("malformed"), QStringLiteral("bad Content-Length"));
                    return;
                }
            } else if (name == "transfer-encoding") {
                chunked = true;
            } else if (name == "upgrade") {
                upgrade = value.toLower() == "websocket";
            } else if (name == "authorization" && value.startsWith("Bearer ")) { // never logged
                request.bearerToken = QString::fromUtf8(value.mid(7).trimmed());
            }
        }
        if (upgrade && request.method == "GET") {
            // Handed over unread: the WebSocket server reads the handshake itself.
            QTcpSocket* socket = m_socket;
            // The socket must be cut loose before it is handed over: its signals would still reach
            // this object, and as a child it would be deleted with it.
            socket->disconnect(this);
            socket->setParent(nullptr);
            m_socket = nullptr;
            m_timer.stop();
            m_started.invalidate(); // the WebSocket server's side answers and tells of it
            m_upgrade(socket, request.path, request.bearerToken);
            deleteLater();
            return;
        }
        if (chunked) {
            refuse(411, QStringLiteral("length-required"), QStringLiteral("send the body with a Content-Length"));
            return;
        }
        if (request.method != "POST") {
            refuse(405, QStringLiteral("method-not-allowed"), QStringLiteral("every operation is a POST"));
            return;
        }
        // Refused before a byte of the body is read.
        m_record.requestBytes = std::max<qint64>(length, 0);
        // With a limit of 1000 bytes, a body of 1000 is read, one of 8000 is drained and refused,
        // and one of 8001 is refused without draining.
        if (length > m_limits.maxBodyBytes) {
            m_socket->skip(end + 4);
            // A body within a few times the limit is drained so the client reads the answer;
            // a larger one is cut off.
            if (length <= 8 * m_limits.maxBodyBytes)
                m_discarding = length;
            // m_discarding has to be set by now, because respond uses it to choose the timeout and
            // to decide whether to close at once.
            refuse(413, QStringLiteral("too-large"),
                   QStringLiteral("the body is larger than %1 bytes").arg(m_limits.maxBodyBytes));
            // Part of the body may already be in the buffer, with no further signal to announce
            // it.
            if (m_discarding > 0)
                readSome();
            return;
        }
        // Now the head is really consumed, together with its blank line.
        m_socket->read(end + 4);
        m_request = std::move(request);
        m_bodyLength = std::max<qint64>(length, 0);
        m_request.body.reserve(m_bodyLength);
    }
    // Asks for no more than this body lacks, so the start of a following request stays in the
    // socket.
    const qint64 missing = m_bodyLength - m_request.body.size();
    if (missing > 0)
        m_request.body.append(m_socket->read(missing));
    if (m_request.body.size() < m_bodyLength)
        return;
    // Reset before the handler starts, so that the next read begins with a head.
    m_bodyLength = -1;
    m_busy = true;
    m_timer.stop();
    handle(std::move(m_request));
}

QCoro::Task<> HttpConnection::handle(HttpRequest request)
{
    // The client may disconnect during the await and this object be deleted, so self is tested
    // before any member is touched.
    QPointer<HttpConnection> self(this);
    QCoro::Task<HttpResponse> handling = m_handler(std::move(request));
    const HttpResponse response = co_await handling;
    if (!self || !m_socket)
        co_return;
    m_busy = false;
    respond(response.status, response.body, false, response.userId);
    m_timer.start(m_limits.idleTimeoutMs);
    // readSome turned away what arrived while busy, and those bytes bring no new signal.
    if (m_socket && m_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &HttpConnection::readSome, Qt::QueuedConnection);
}

// Writes the answer and reports it to the observer, if there is one. Without close, the connection
// stays open for the next request.
void HttpConnection::respond(int status, const QCborMap& body, bool close, const QString& userId)
{
    if (!m_socket)
        return;
    const QByteArray payload = wire::encode(body);
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason(status) + "\r\n";
    head += "Content-Type: application/cbor\r\nContent-Length: " + QByteArray::number(payload.size()) + "\r\n";
    head += close ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
    m_socket->write(head);
    m_socket->write(payload);
    if (m_observer) {
        if (!m_started.isValid()) { // a refusal before any byte of a request
            m_started.start();
            m_record = RequestRecord{};
            m_record.time = QDateTime::currentDateTimeUtc();
            m_record.client = m_socket->peerAddress();
        }
        m_record.status = status;
        m_record.userId = userId;
        m_record.responseBytes = head.size() + payload.size();
        // Nanoseconds to microseconds: 1500000 becomes 1500.
        m_record.durationUs = m_started.nsecsElapsed() / 1000;
        m_observer(m_record);
    }
    m_started.invalidate();
    // A peer that keeps asking without reading its answers would otherwise let the buffer grow
    // without bound.
    if (m_socket->bytesToWrite() > m_limits.maxUnsentBytes) {
        m_socket->abort();
        return;
    }
    if (close) {
        m_closing = true;
        m_timer.start(m_discarding > 0 ? m_limits.requestTimeoutMs : 5000); // a peer that never reads the refusal is dropped
        // With nothing left to write, no bytesWritten signal would come to close the socket.
        if (m_socket->bytesToWrite() == 0 && m_discarding == 0)
            m_socket->disconnectFromHost();
    }
}

// Closes after every refusal, because the rest of the refused request may still be in the stream
// and would be read as the next head.
void HttpConnection::refuse(int status, const QString& code, const QString& message)
{
    respond(status, wire::fromError(Error(message, code)), true);
}

} // namespace bx
