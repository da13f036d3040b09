#pragma once

#include "lib/base/Result.h"

#include <QCoroTask>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>

namespace bx {

class ServerMetrics;
class ServerProbe;

/// The operations port of a server process, plain HTTP for the machines that watch it:
///   GET /healthz   200 "ok" when the database answers, else 503
///   GET /metrics   ServerMetrics in Prometheus' text format
/// Anything else is 404; each connection carries one request and is closed after the answer.
/// It is meant for a loopback or private address (the default is loopback). The metrics and
/// the probe outlive the server. Runs on the thread that made it.
class OpsServer : public QObject
{
    Q_OBJECT
public:
    OpsServer(ServerMetrics& metrics, ServerProbe& probe);

    Status listen(const QHostAddress& address, quint16 port);
    [[nodiscard]] quint16 port() const { return m_listener.serverPort(); }

private:
    void accept();
    QCoro::Task<> answer(QTcpSocket* socket, QByteArray method, QByteArray path);

    ServerMetrics& m_metrics;
    ServerProbe& m_probe;
    QTcpServer m_listener;
    int m_connections = 0;
};

} // namespace bx
