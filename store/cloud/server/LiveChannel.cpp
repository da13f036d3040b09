/*
 * Carries any number of live queries over one WebSocket and brings them back after a loss. Each
 * query holds the channel by shared pointer, while the channel knows its queries only through a
 * map from id to pointer, which a query leaves in its destructor. The map drives the connection:
 * with no queries the socket is closed and no retry is planned. After a loss, lost() reports to
 * the queries and plans a retry, open() connects, and the connected handler subscribes everything
 * in the map again.
 */
#include "LiveChannel.h"

#include "store/cloud/server/ServerConnection.h"
#include "store/cloud/server/WireProtocol.h"

#include <QCborArray>
#include <QNetworkRequest>

namespace bx {

using namespace wire;

ServerLiveQuery::ServerLiveQuery(Query query, std::shared_ptr<LiveChannel> channel, qint64 id)
    : m_query(std::move(query)), m_channel(std::move(channel)), m_id(id)
{
}

ServerLiveQuery::~ServerLiveQuery()
{
    m_channel->unsubscribe(m_id);
}

void ServerLiveQuery::deliver(const QueryResult& result, std::optional<qint64> sequence)
{
    // Remembered even when the result turns out unchanged, because the next subscribe message
    // sends it as the point already seen. A result without a sequence leaves the older one in
    // place.
    if (sequence)
        m_sequence = sequence;
    m_failing = false;
    // A repeated result, as may arrive after a reconnect, is not announced again.
    if (m_last && *m_last == result)
        return;
    m_last = result;
    emit changed(result);
}

void ServerLiveQuery::fail(const Error& error)
{
    // One report per outage, as the local cloud's live queries do.
    if (m_failing)
        return;
    m_failing = true;
    emit failed(error);
}

LiveChannel::LiveChannel(ServerConnection& connection) : m_connection(&connection)
{
    m_socket.setParent(this);
    m_socket.setSslConfiguration(connection.sslConfiguration());
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &LiveChannel::open);
    m_ping.setInterval(20000);
    connect(&m_ping, &QTimer::timeout, this, [this] { m_socket.ping(); });
    connect(&m_socket, &QWebSocket::connected, this, [this] {
        // A new connection knows none of the subscriptions, so each query in the map is sent
        // again. Resetting the count makes the next loss a first loss.
        m_failures = 0;
        m_ping.start();
        for (const auto& [id, query] : m_queries)
            sendSubscribe(id);
    });
    connect(&m_socket, &QWebSocket::disconnected, this, &LiveChannel::lost);
    // A connection that never came up (refused, no route) ends in an error without a
    // disconnection; it is lost all the same, once the socket has settled.
    connect(&m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this] {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_socket.state() == QAbstractSocket::UnconnectedState)
                    lost();
            },
            Qt::QueuedConnection);
    });
    connect(&m_socket, &QWebSocket::binaryMessageReceived, this, &LiveChannel::received);
    // The open socket was authorised with the previous token, so it is dropped and opened again.
    // If lost() plans a delayed retry during the abort, start(0) replaces it.
    connect(&connection, &ServerConnection::sessionChanged, this, [this] {
        m_retry.stop();
        if (m_socket.state() != QAbstractSocket::UnconnectedState) {
            m_socket.abort();
        }
        if (!m_queries.empty())
            m_retry.start(0);
    });
}

void LiveChannel::lost()
{
    m_ping.stop();
    // Told twice for one loss (an error, then the disconnection): once is enough.
    if (m_queries.empty() || m_retry.isActive())
        return;
    const bool ended = m_socket.closeCode() == CloseSessionEnded;
    const QString reason = m_socket.errorString();
    // A refused handshake brings no close code of the server's own, so the 401 has to be found in
    // the error text.
    if (ended || reason.contains(QLatin1String("401")))
        failAll(Error(QStringLiteral("the live connection was refused: the session is not valid"),
                      QStringLiteral("unauthenticated")));
    else
        failAll(Error(QStringLiteral("the live connection to the server was lost (%1)").arg(reason), QStringLiteral("network")));
    // The first loss tries the same server again (it may have dropped only this connection);
    // from the second on, the next.
    if (m_connection && ++m_failures > 1)
        m_connection->moveToNextServer();
    reconnectLater();
}

LiveChannel::~LiveChannel()
{
    // Disconnected before the abort, so that its signals cannot run lost() on an object being
    // destroyed.
    m_socket.disconnect(this);
    m_socket.abort();
}

std::unique_ptr<LiveQuery> LiveChannel::subscribe(Query query)
{
    const qint64 id = m_nextId++;
    // shared_from_this() requires that the channel itself is owned by a shared pointer.
    auto live = std::make_unique<ServerLiveQuery>(std::move(query), shared_from_this(), id);
    m_queries[id] = live.get();
    // While the socket is still connecting neither branch applies: the query is in the map
    // already, and the connected handler will subscribe it.
    if (m_socket.state() == QAbstractSocket::ConnectedState)
        sendSubscribe(id);
    else if (m_socket.state() == QAbstractSocket::UnconnectedState && !m_retry.isActive())
        m_retry.start(0); // never from inside the call that made the query
    return live;
}

void LiveChannel::unsubscribe(qint64 id)
{
    m_queries.erase(id);
    if (m_socket.state() == QAbstractSocket::ConnectedState)
        m_socket.sendBinaryMessage(encode(QCborMap{{key::Op, live::Unsubscribe}, {key::Id, id}}));
    // The map is empty before the close, so the disconnection that follows makes lost() return
    // without an error or a retry.
    if (m_queries.empty()) {
        m_retry.stop();
        m_socket.close();
    }
}

void LiveChannel::open()
{
    if (m_queries.empty() || m_socket.state() != QAbstractSocket::UnconnectedState)
        return;
    // No retry is planned from here; a session change or a new subscription starts the next
    // attempt.
    if (!m_connection || m_connection->token().isEmpty()) {
        failAll(Error(QStringLiteral("nobody is signed in"), QStringLiteral("no-current-user")));
        return;
    }
    if (m_connection->setupError()) {
        failAll(*m_connection->setupError());
        return;
    }
    QNetworkRequest request(m_connection->liveUrl());
    request.setRawHeader("Authorization", "Bearer " + m_connection->token().toUtf8());
    m_socket.open(request);
}

void LiveChannel::reconnectLater()
{
    if (m_queries.empty() || !m_connection || m_connection->token().isEmpty())
        return;
    // Doubles with each failure up to a cap: 1 failure waits 200 ms, 2 wait 400, 5 wait 3200, and
    // 6 would give 6400 but are held at 5000. The inner limit keeps the shift small however long
    // the outage lasts.
    const int delay = std::min(5000, 100 << std::min(m_failures, 6));
    m_retry.start(delay);
}

void LiveChannel::sendSubscribe(qint64 id)
{
    const auto found = m_queries.find(id);
    if (found == m_queries.end() || !found->second)
        return;
    QCborMap message{{key::Op, live::Subscribe}, {key::Id, id}, {key::Query, fromQuery(found->second->query())}};
    // Present only once a result with a sequence has arrived, so a first subscription goes out
    // without it.
    if (auto seen = found->second->changeSequence())
        message.insert(key::Since, *seen);
    m_socket.sendBinaryMessage(encode(message));
}

void LiveChannel::received(const QByteArray& message)
{
    auto parsed = parseBody(message);
    if (!parsed)
        return;
    const qint64 id = parsed->value(key::Id).toInteger();
    const auto found = m_queries.find(id);
    if (found == m_queries.end() || !found->second)
        return;
    // A copy, because the failed branch erases the map entry before it still needs the query.
    QPointer<ServerLiveQuery> query = found->second;
    const QString op = parsed->value(key::Op).toString();
    if (op == live::Result) {
        auto result = toResult(parsed->value(key::Documents));
        if (!result) {
            query->fail(result.error());
            return;
        }
        const QCborValue sequence = parsed->value(key::Sequence);
        query->deliver(*result, sequence.isInteger() ? std::optional<qint64>(sequence.toInteger()) : std::nullopt);
    } else if (op == live::Interrupted) {
        // The server keeps the subscription and sends its result once it can again.
        query->fail(toError(QCborValue(*parsed), QStringLiteral("the live query is interrupted")));
    } else if (op == live::Failed) {
        // The server has dropped this subscription (a refused query, a failing store).
        m_queries.erase(found);
        // Already out of the map at this point, so a reconnect does not subscribe it again, and a
        // slot that deletes the query finds nothing left to erase.
        query->fail(toError(QCborValue(*parsed), QStringLiteral("the live query failed")));
    }
}

void LiveChannel::failAll(const Error& error)
{
    // Copied first: a slot may delete its query, which unsubscribes it from the map.
    std::vector<QPointer<ServerLiveQuery>> queries;
    for (const auto& [id, query] : m_queries)
        queries.push_back(query);
    // An entry becomes null when a slot called earlier in this loop deleted that query.
    for (const auto& query : queries)
        if (query)
            query->fail(error);
}

} // namespace bx
