/*
 * Serves one client's live queries over a WebSocket: received() parses each message and checks the
 * quotas, subscribe() asks the access rules and then starts the query, and the query's signals
 * push results through send(). Two records are kept per subscription id: m_queries holds running
 * queries, while m_counted holds ids charged to the account, including those still waiting for the
 * rules. Code that removes a query therefore has to settle both, through release() and counted().
 */
#include "LiveSession.h"

#include "server/http/AccessRules.h"
#include "server/http/ServerBackend.h"
#include "server/http/ServerMetrics.h"
#include "store/cloud/DocumentStore.h"
#include "store/cloud/server/WireProtocol.h"

#include <QCoroTask>
#include <QPointer>

namespace bx {

using namespace wire;

LiveSession::LiveSession(QWebSocket* socket, Account account, QString token, ServerBackend& backend, AccessRules& rules,
                         const HttpLimits& limits, std::shared_ptr<UserCounts> queries, ServerMetrics* metrics)
    : m_socket(socket), m_account(std::move(account)), m_token(std::move(token)), m_backend(backend), m_rules(rules),
      m_limits(limits), m_userQueries(std::move(queries)), m_metrics(metrics)
{
    if (m_metrics)
        m_metrics->clientsChanged(1);
    // Makes the session the socket's owner, so both go together when disconnected triggers
    // deleteLater.
    socket->setParent(this);
    socket->setMaxAllowedIncomingMessageSize(MaxMessageBytes);
    socket->setMaxAllowedIncomingFrameSize(MaxMessageBytes);
    connect(socket, &QWebSocket::binaryMessageReceived, this, &LiveSession::received);
    connect(socket, &QWebSocket::disconnected, this, &QObject::deleteLater);
    m_check.setInterval(60000);
    connect(&m_check, &QTimer::timeout, this, [this] { checkSession(); });
    m_check.start();
}

LiveSession::~LiveSession()
{
    // Goes by m_counted, not m_queries: with 3 running queries and 1 awaiting the rules, the
    // account gets 4 back while the metrics drop by 3.
    m_userQueries->give(m_account.uid, static_cast<int>(m_counted.size()));
    if (m_metrics) {
        m_metrics->clientsChanged(-1);
        m_metrics->liveQueriesChanged(-m_metricCount);
    }
}

void LiveSession::release(qint64 id)
{
    // The erase guards against giving back twice: a second call for the same id does nothing.
    if (m_counted.erase(id) > 0)
        m_userQueries->give(m_account.uid);
}

void LiveSession::counted()
{
    const auto now = static_cast<qint64>(m_queries.size());
    // Reports only the difference from the last call: going from 5 queries to 3 sends -2.
    if (m_metrics)
        m_metrics->liveQueriesChanged(now - m_metricCount);
    m_metricCount = now;
}

void LiveSession::send(const QCborMap& message)
{
    // A client that does not read its pushes is dropped, not buffered without end. What waits is
    // read from the socket itself: QWebSocket reports bytes as written once they are queued.
    if (m_socket->bytesToWrite() > m_limits.maxUnsentBytes) {
        // abort() drops the unsent data at once, where close() would put a closing frame behind
        // it. Deletion is deferred through deleteLater, so the caller can still finish.
        m_socket->abort();
        return;
    }
    m_socket->sendBinaryMessage(encode(message));
}

void LiveSession::received(const QByteArray& message)
{
    auto parsed = parseBody(message);
    if (!parsed) {
        m_socket->close(QWebSocketProtocol::CloseCodeBadOperation, QStringLiteral("malformed message"));
        return;
    }
    // A missing op reads as an empty string and is answered as an unknown operation; a missing id
    // reads as 0.
    const QString op = parsed->value(key::Op).toString();
    const qint64 id = parsed->value(key::Id).toInteger();
    if (op == live::Unsubscribe) {
        if (m_queries.erase(id) > 0)
            release(id);
        counted();
        return;
    }
    if (op != live::Subscribe) {
        send(QCborMap{{key::Op, live::Failed}, {key::Id, id}, {key::Code, QStringLiteral("malformed")},
                      {key::Message, QStringLiteral("unknown operation")}});
        return;
    }
    auto query = toQuery(parsed->value(key::Query));
    if (!query) {
        send(QCborMap{{key::Op, live::Failed}, {key::Id, id}, {key::Code, query.error().code}, {key::Message, query.error().message}});
        return;
    }
    // A known id replaces its query and adds none, so it is let through even with all 100 places
    // taken.
    if (m_queries.size() >= MaxSubscriptions && !m_queries.count(id)) {
        send(QCborMap{{key::Op, live::Failed}, {key::Id, id}, {key::Code, QStringLiteral("too-many-requests")},
                      {key::Message, QStringLiteral("at most %1 live queries per connection").arg(MaxSubscriptions)}});
        return;
    }
    // An id already counted is not charged again. The charge comes before subscribe() can suspend,
    // so a burst of requests cannot pass the account's limit while the rules are being checked.
    if (!m_counted.count(id)) {
        if (!m_userQueries->take(m_account.uid, m_limits.maxLiveQueriesPerUser)) {
            send(QCborMap{{key::Op, live::Failed}, {key::Id, id}, {key::Code, QStringLiteral("too-many-requests")},
                          {key::Message, QStringLiteral("at most %1 live queries per account").arg(m_limits.maxLiveQueriesPerUser)}});
            return;
        }
        m_counted.insert(id);
    }
    subscribe(id, std::move(*query));
}

QCoro::Task<> LiveSession::subscribe(qint64 id, Query query)
{
    // The client may disconnect during the check and take the session with it, so no member may be
    // used after the co_await until self is tested.
    QPointer<LiveSession> self(this);
    QCoro::Task<Status> checking = m_rules.mayQuery(m_account, query);
    Status allowed = co_await checking;
    if (!self)
        co_return;
    if (!allowed) {
        // When a replacement is refused, the earlier query under this id keeps running and keeps
        // its charge; only an id without a query is released.
        if (!m_queries.count(id))
            release(id);
        send(QCborMap{{key::Op, live::Failed}, {key::Id, id}, {key::Code, allowed.error().code},
                      {key::Message, allowed.error().message}});
        co_return;
    }
    std::unique_ptr<LiveQuery> live = m_backend.store().listen(query);
    LiveQuery* raw = live.get();
    connect(raw, &LiveQuery::changed, this, [this, id, raw](const QueryResult& result) {
        QCborMap message{{key::Op, live::Result}, {key::Id, id}, {key::Documents, fromResult(result)}};
        if (auto sequence = raw->changeSequence())
            message.insert(key::Sequence, *sequence);
        send(message);
    });
    connect(raw, &LiveQuery::failed, this, [this, id](const Error& error) {
        // The store's database out of reach is an interruption: the query runs again, and its
        // result is pushed, once the store reaches it again.
        if (error.code == QLatin1String("unavailable")) {
            send(QCborMap{{key::Op, live::Interrupted}, {key::Id, id}, {key::Code, error.code}, {key::Message, error.message}});
            return;
        }
        send(QCborMap{{key::Op, live::Failed}, {key::Id, id}, {key::Code, error.code}, {key::Message, error.message}});
        // The query is still emitting: it goes once the signal has returned.
        if (auto found = m_queries.find(id); found != m_queries.end()) {
            // Ownership leaves the unique_ptr first, since erasing the entry would otherwise
            // delete the query inside its own signal.
            found->second.release()->deleteLater();
            m_queries.erase(found);
            release(id);
            counted();
        }
    });
    // Assigning destroys any earlier query under this id, so its pushes stop here.
    m_queries[id] = std::move(live);
    counted();
}

QCoro::Task<> LiveSession::checkSession()
{
    QPointer<LiveSession> self(this);
    QCoro::Task<Result<Account>> resolving = m_backend.accounts().resolve(m_token);
    auto account = co_await resolving;
    // A database out of reach says nothing about the session.
    if (!self || account || account.error().code == QLatin1String("unavailable"))
        co_return;
    // Stops the pushes before the socket closes. Clearing m_counted after giving its charges back
    // leaves the destructor nothing to give a second time.
    m_queries.clear();
    m_userQueries->give(m_account.uid, static_cast<int>(m_counted.size()));
    m_counted.clear();
    counted();
    m_socket->close(static_cast<QWebSocketProtocol::CloseCode>(CloseSessionEnded), QStringLiteral("the session ended"));
}

} // namespace bx
