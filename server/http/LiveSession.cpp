#include "LiveSession.h"

#include "server/http/AccessRules.h"
#include "server/http/ServerBackend.h"
#include "store/cloud/DocumentStore.h"
#include "store/cloud/server/WireProtocol.h"

#include <QCoroTask>
#include <QPointer>

namespace bx {

using namespace wire;

LiveSession::LiveSession(QWebSocket* socket, Account account, QString token, ServerBackend& backend, AccessRules& rules)
    : m_socket(socket), m_account(std::move(account)), m_token(std::move(token)), m_backend(backend), m_rules(rules)
{
    socket->setParent(this);
    socket->setMaxAllowedIncomingMessageSize(MaxMessageBytes);
    socket->setMaxAllowedIncomingFrameSize(MaxMessageBytes);
    connect(socket, &QWebSocket::binaryMessageReceived, this, &LiveSession::received);
    connect(socket, &QWebSocket::disconnected, this, &QObject::deleteLater);
    connect(socket, &QWebSocket::bytesWritten, this, [this](qint64 written) { m_unsent = std::max<qint64>(0, m_unsent - written); });
    m_check.setInterval(60000);
    connect(&m_check, &QTimer::timeout, this, [this] { checkSession(); });
    m_check.start();
}

LiveSession::~LiveSession() = default;

void LiveSession::send(const QCborMap& message)
{
    const QByteArray bytes = encode(message);
    m_unsent += bytes.size();
    // A client that does not read its pushes is dropped, not buffered without end.
    if (m_unsent > MaxUnsentBytes) {
        m_socket->abort();
        return;
    }
    m_socket->sendBinaryMessage(bytes);
}

void LiveSession::received(const QByteArray& message)
{
    auto parsed = parseBody(message);
    if (!parsed) {
        m_socket->close(QWebSocketProtocol::CloseCodeBadOperation, QStringLiteral("malformed message"));
        return;
    }
    const QString op = parsed->value(key::Op).toString();
    const qint64 id = parsed->value(key::Id).toInteger();
    if (op == live::Unsubscribe) {
        m_queries.erase(id);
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
    if (m_queries.size() >= MaxSubscriptions && !m_queries.count(id)) {
        send(QCborMap{{key::Op, live::Failed}, {key::Id, id}, {key::Code, QStringLiteral("too-many-requests")},
                      {key::Message, QStringLiteral("at most %1 live queries per connection").arg(MaxSubscriptions)}});
        return;
    }
    subscribe(id, std::move(*query));
}

QCoro::Task<> LiveSession::subscribe(qint64 id, Query query)
{
    QPointer<LiveSession> self(this);
    QCoro::Task<Status> checking = m_rules.mayQuery(m_account, query);
    Status allowed = co_await checking;
    if (!self)
        co_return;
    if (!allowed) {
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
            found->second.release()->deleteLater();
            m_queries.erase(found);
        }
    });
    m_queries[id] = std::move(live);
}

QCoro::Task<> LiveSession::checkSession()
{
    QPointer<LiveSession> self(this);
    QCoro::Task<Result<Account>> resolving = m_backend.accounts().resolve(m_token);
    auto account = co_await resolving;
    // A database out of reach says nothing about the session.
    if (!self || account || account.error().code == QLatin1String("unavailable"))
        co_return;
    m_queries.clear();
    m_socket->close(static_cast<QWebSocketProtocol::CloseCode>(CloseSessionEnded), QStringLiteral("the session ended"));
}

} // namespace bx
