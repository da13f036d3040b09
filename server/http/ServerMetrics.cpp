/*
 * Counts answered requests and their latency, and prints the totals as Prometheus text. record()
 * reduces each path to an operation for the request counter and to a coarser class for the
 * histogram, and render() reads both maps without changing them. Buckets are stored separately and
 * summed only on output. Nothing here locks, so recording and rendering must stay on one thread.
 */
#include "ServerMetrics.h"

#include "store/cloud/server/WireProtocol.h"

#include <QStringList>

namespace bx {

namespace {
const QStringList& operations()
{
    namespace p = wire::path;
    // Built on the first call and kept. A path that is not in this list is counted as "other", so
    // a new operation needs an entry here to get its own series.
    static const QStringList all = [] {
        QStringList list;
        for (const char* path : {p::SignIn, p::CreateAccount, p::Resume, p::Verified, p::SendVerification, p::SendReset, p::ChangePassword, p::SignOut, p::NewId, p::Set, p::Update, p::UpdateIf, p::Remove, p::Get, p::Query, p::UploadStart, p::UploadChunk, p::UploadFinish, p::Download, p::RemoveObject, p::CrashAppend, p::Live})
            list << QLatin1String(path);
        return list;
    }();
    return all;
}

QByteArray number(double value)
{
    // Up to 12 significant digits without trailing zeros: 0.0025 prints as "0.0025" and 5 as "5".
    return QByteArray::number(value, 'g', 12);
}
} // namespace

QString ServerMetrics::operationOf(const QString& path)
{
    const QString bare = RequestLog::loggedPath(path);
    return operations().contains(bare) ? bare : QStringLiteral("other");
}

QString ServerMetrics::classOf(const QString& path)
{
    const QString operation = operationOf(path);
    if (operation == QLatin1String("other"))
        return operation;
    if (operation == QLatin1String(wire::path::Live))
        return QStringLiteral("live");
    // The leading slash makes field 0 empty and field 1 the version, so field 2 is the class.
    return operation.section(QLatin1Char('/'), 2, 2); // "/v1/store/get" -> "store"
}

void ServerMetrics::record(const RequestRecord& request)
{
    // The first request with a given operation and status creates its entry at zero, so a series
    // appears only once it has happened.
    ++m_requests[{operationOf(request.path), request.status}];
    Histogram& histogram = m_latency[classOf(request.path)];
    const double seconds = double(request.durationUs) / 1e6;
    for (std::size_t i = 0; i < Buckets.size(); ++i) {
        // The bound is inclusive, and only the first bucket that fits is raised: 0.003 s counts
        // under 0.005 alone. A request over 5 s fits none and shows up only in count and sum.
        if (seconds <= Buckets[i]) {
            ++histogram.counts[i];
            break;
        }
    }
    ++histogram.count;
    histogram.sum += seconds;
}

QByteArray ServerMetrics::render(const DatabaseState& database) const
{
    QByteArray out;
    out += "# HELP brixel_requests_total Requests answered, by operation and HTTP status.\n"
           "# TYPE brixel_requests_total counter\n";
    for (const auto& [key, count] : m_requests)
        out += "brixel_requests_total{path=\"" + key.first.toUtf8() + "\",status=\"" + QByteArray::number(key.second) + "\"} "
               + QByteArray::number(count) + '\n';

    out += "# HELP brixel_request_duration_seconds Time from a request's head to its answer, by class of path.\n"
           "# TYPE brixel_request_duration_seconds histogram\n";
    for (const auto& [name, histogram] : m_latency) {
        const QByteArray label = "class=\"" + name.toUtf8() + '"';
        qint64 cumulative = 0;
        for (std::size_t i = 0; i < Buckets.size(); ++i) {
            // Prometheus expects each bucket to include the smaller ones: stored counts 1, 0, 2
            // print as 1, 1, 3.
            cumulative += histogram.counts[i];
            out += "brixel_request_duration_seconds_bucket{" + label + ",le=\"" + number(Buckets[i]) + "\"} "
                   + QByteArray::number(cumulative) + '\n';
        }
        // Taken from count rather than the running sum, which lacks the requests slower than the
        // last bound.
        out += "brixel_request_duration_seconds_bucket{" + label + ",le=\"+Inf\"} " + QByteArray::number(histogram.count) + '\n';
        out += "brixel_request_duration_seconds_sum{" + label + "} " + number(histogram.sum) + '\n';
        out += "brixel_request_duration_seconds_count{" + label + "} " + QByteArray::number(histogram.count) + '\n';
    }

    auto gauge = [&out](const char* name, const char* help, qint64 value) {
        out += QByteArray("# HELP ") + name + ' ' + help + "\n# TYPE " + name + " gauge\n" + name + ' '
               + QByteArray::number(value) + '\n';
    };
    gauge("brixel_http_connections", "Open HTTP connections.", m_connections);
    gauge("brixel_connected_clients", "Clients connected on the live WebSocket.", m_clients);
    gauge("brixel_live_queries", "Live queries of the connected clients.", m_liveQueries);
    gauge("brixel_database_up", "1 when the database answered just now, else 0.", database.up ? 1 : 0);
    // An unknown queue length leaves the series out, since a 0 would read as an empty queue.
    if (database.mailQueue)
        gauge("brixel_mail_queue", "Mails in the outbox not yet sent.", *database.mailQueue);
    return out;
}

} // namespace bx
