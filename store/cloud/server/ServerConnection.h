#pragma once

#include "lib/base/Result.h"
#include "store/cloud/Account.h"

#include <QCborMap>
#include <QCoroTask>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QSslConfiguration>
#include <QUrl>

#include <chrono>
#include <optional>

namespace bx {

/// Where the servers of a deployment are and how to trust them.
struct ServerCloudOptions
{
    /// The servers, tried in this order; a failed one gives way to the next.
    QList<QUrl> urls;
    /// PEM file of the certificates to trust besides the system's; empty: the system's only.
    QString caFile;
    /// Longest wait for any one request (connection, sending and answer).
    std::chrono::milliseconds timeout = std::chrono::seconds(30);
};

/// The HTTP side of one ServerCloud instance: its sign-in (account and session token), the
/// servers it knows and the one that answered last. Requests go to that server; one that does
/// not answer makes the request go to the next. Lives on the thread that created it; tasks it
/// returns must end before it is deleted (the owning ServerCloud outlives its operations).
///
/// The token is a secret: it goes only into the Authorization header, never into an error or
/// a log line.
class ServerConnection : public QObject
{
    Q_OBJECT
public:
    explicit ServerConnection(ServerCloudOptions options);
    ~ServerConnection() override;

    /// Posts a CBOR map to a path of the protocol and yields the answer's map; a refusal is its
    /// {code, message}, a server that cannot be reached at any address the code "network".
    /// `token`, when given, is sent instead of the instance's own.
    QCoro::Task<Result<QCborMap>> call(QString path, QCborMap body, std::optional<QString> token = std::nullopt);

    [[nodiscard]] const std::optional<Account>& account() const { return m_account; }
    [[nodiscard]] const QString& token() const { return m_token; }
    /// Replaces the sign-in (an empty token signs out); emits sessionChanged.
    void setSession(std::optional<Account> account, QString token);

    /// The address of the live WebSocket on the current server, and the next server's.
    [[nodiscard]] QUrl liveUrl() const;
    void moveToNextServer();
    [[nodiscard]] const QSslConfiguration& sslConfiguration() const { return m_ssl; }
    [[nodiscard]] const ServerCloudOptions& options() const { return m_options; }
    /// An error of the options (no address, an unreadable CA file), found when made.
    [[nodiscard]] const std::optional<Error>& setupError() const { return m_setupError; }

signals:
    void sessionChanged();

private:
    ServerCloudOptions m_options;
    QNetworkAccessManager m_network;
    QSslConfiguration m_ssl;
    qsizetype m_current = 0;
    std::optional<Account> m_account;
    QString m_token;
    std::optional<Error> m_setupError;
};

} // namespace bx
