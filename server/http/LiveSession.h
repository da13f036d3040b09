#pragma once

#include "server/http/HttpMessage.h"
#include "server/http/UserCounts.h"
#include "store/cloud/Account.h"
#include "store/cloud/LiveQuery.h"

#include <QCoroTask>
#include <QObject>
#include <QTimer>
#include <QWebSocket>

#include <map>
#include <memory>
#include <set>

namespace bx {

class AccessRules;
class ServerBackend;
class ServerMetrics;

/// The live WebSocket of one signed-in client: its subscriptions, each a live query of the
/// back end's store held to the access rules, whose complete results it pushes. The session is
/// checked again every minute and the socket closed (CloseSessionEnded) once it has ended.
/// A client that does not read its pushes is dropped once limits.maxUnsentBytes wait unsent;
/// an account's live queries in this process count against limits.maxLiveQueriesPerUser.
/// Owns the socket; deletes itself when the socket closes. The back end outlives it.
class LiveSession : public QObject
{
    Q_OBJECT
public:
    static constexpr std::size_t MaxSubscriptions = 100;
    static constexpr qint64 MaxMessageBytes = 64 * 1024;

    /// `metrics`, which may be null, outlives the session and counts it and its live queries.
    LiveSession(QWebSocket* socket, Account account, QString token, ServerBackend& backend, AccessRules& rules,
                const HttpLimits& limits, std::shared_ptr<UserCounts> queries, ServerMetrics* metrics = nullptr);
    ~LiveSession() override;

private:
    void received(const QByteArray& message);
    QCoro::Task<> subscribe(qint64 id, Query query);
    QCoro::Task<> checkSession();
    void send(const QCborMap& message);
    /// Gives back the account's count for a subscription id that no longer holds a query.
    void release(qint64 id);
    /// Brings the metrics' live query count up to date after m_queries changed.
    void counted();

    QWebSocket* m_socket;
    Account m_account;
    QString m_token;
    ServerBackend& m_backend;
    AccessRules& m_rules;
    std::map<qint64, std::unique_ptr<LiveQuery>> m_queries;
    QTimer m_check;
    HttpLimits m_limits;
    std::shared_ptr<UserCounts> m_userQueries;
    std::set<qint64> m_counted; // ids counted in m_userQueries: live or being subscribed
    ServerMetrics* m_metrics;
    qint64 m_metricCount = 0; // live queries the metrics count for this session
};

} // namespace bx
