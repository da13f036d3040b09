#pragma once

#include <QByteArray>
#include <QCborMap>
#include <QHostAddress>
#include <QString>

namespace bx {

/// One request as the server read it: a POST's path and body, the bearer token if any.
struct HttpRequest
{
    QByteArray method;
    QString path;
    QString bearerToken; // a secret: never logged
    QByteArray body;
    QHostAddress peer;
};

struct HttpResponse
{
    int status = 200;
    QCborMap body;
    QString userId; // the caller's account, when known; for the request log
};

/// Limits on what one stranger can make a server hold or wait for.
struct HttpLimits
{
    qint64 maxBodyBytes = 2 << 20;
    qint64 maxHeadBytes = 16 * 1024;
    int requestTimeoutMs = 30000; // from a request's first byte to its last
    int idleTimeoutMs = 60000;    // a kept-alive connection without a request
    int maxConnections = 512;
    qint64 maxUnsentBytes = 8 << 20; // a reader this far behind is dropped (HTTP and live pushes)
    int maxLiveConnectionsPerUser = 20; // live WebSockets of one account in one process
    int maxLiveQueriesPerUser = 300;    // live queries of one account over them
};

} // namespace bx
