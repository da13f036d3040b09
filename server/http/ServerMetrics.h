#pragma once

#include "server/http/RequestLog.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <map>
#include <optional>

namespace bx {

/// The counters of one server process, shown in Prometheus' text format (version 0.0.4):
///   brixel_requests_total{path,status}            answered requests; path is one of the
///                                                 protocol's operations, else "other"
///   brixel_request_duration_seconds{class}        latency histogram per class of path (auth,
///                                                 store, objects, crash, live, other)
///   brixel_http_connections, brixel_connected_clients, brixel_live_queries   gauges
///   brixel_database_up, brixel_mail_queue          from the database when the metrics are read
/// Labels take only values of fixed sets, so a stranger's paths cannot grow the set of series.
/// Used on the server's thread.
class ServerMetrics
{
public:
    /// Upper bounds of the latency buckets, in seconds.
    static constexpr std::array<double, 12> Buckets{0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5};

    /// What the database tells when the metrics are read.
    struct DatabaseState
    {
        bool up = false;
        std::optional<qint64> mailQueue; // mails not yet sent; empty when not known
    };

    void record(const RequestRecord& request);
    void connectionsChanged(int delta) { m_connections += delta; }
    void clientsChanged(int delta) { m_clients += delta; }
    void liveQueriesChanged(qint64 delta) { m_liveQueries += delta; }

    [[nodiscard]] QByteArray render(const DatabaseState& database) const;

    /// The operation a path names, or "other".
    [[nodiscard]] static QString operationOf(const QString& path);
    /// "auth", "store", "objects", "crash", "live" or "other".
    [[nodiscard]] static QString classOf(const QString& path);

private:
    struct Histogram
    {
        std::array<qint64, Buckets.size()> counts{}; // not cumulative
        qint64 count = 0;
        double sum = 0;
    };

    std::map<std::pair<QString, int>, qint64> m_requests;
    std::map<QString, Histogram> m_latency;
    qint64 m_connections = 0;
    qint64 m_clients = 0;
    qint64 m_liveQueries = 0;
};

} // namespace bx
