#pragma once

#include "store/cloud/LiveQuery.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWebSocket>

#include <map>
#include <memory>
#include <optional>

namespace bx {

class LiveChannel;
class ServerConnection;

/// A live query served over the instance's live WebSocket. It emits a result only when it
/// differs from the last one emitted, so the complete result a server sends again after a
/// reconnect is silent when nothing changed meanwhile.
class ServerLiveQuery : public LiveQuery
{
    Q_OBJECT
public:
    ServerLiveQuery(Query query, std::shared_ptr<LiveChannel> channel, qint64 id);
    ~ServerLiveQuery() override;

    [[nodiscard]] const Query& query() const override { return m_query; }
    [[nodiscard]] std::optional<qint64> changeSequence() const override { return m_sequence; }

    void deliver(const QueryResult& result, std::optional<qint64> sequence);
    void fail(const Error& error);

private:
    Query m_query;
    std::shared_ptr<LiveChannel> m_channel;
    qint64 m_id;
    std::optional<QueryResult> m_last;
    std::optional<qint64> m_sequence;
    bool m_failing = false;
};

/// The one live WebSocket of a ServerCloud instance, opened while live queries exist. It signs
/// in with the instance's session token, subscribes every query, and after a lost connection
/// connects again (to the next server when one fails), subscribing each query again with the
/// last change sequence it saw. A new sign-in reconnects under the new session.
/// Lives on the thread that created it; the connection may die first.
class LiveChannel : public QObject, public std::enable_shared_from_this<LiveChannel>
{
    Q_OBJECT
public:
    explicit LiveChannel(ServerConnection& connection);
    ~LiveChannel() override;

    std::unique_ptr<LiveQuery> subscribe(Query query);
    void unsubscribe(qint64 id);

private:
    void open();
    void reconnectLater();
    void lost();
    void sendSubscribe(qint64 id);
    void received(const QByteArray& message);
    void failAll(const Error& error);

    QPointer<ServerConnection> m_connection;
    QWebSocket m_socket;
    QTimer m_retry;
    QTimer m_ping;
    std::map<qint64, QPointer<ServerLiveQuery>> m_queries;
    qint64 m_nextId = 1;
    int m_failures = 0;
};

} // namespace bx
