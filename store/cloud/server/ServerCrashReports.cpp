/*
 * Collects reports in a queue and sends them in batches, one request at a time. A new entry starts
 * a short timer unless it already runs; the timer calls send(), and a finished batch starts it
 * again while entries remain. Without a session token send() leaves the queue as it is, and the
 * next sessionChanged starts the timer again.
 */
#include "ServerCrashReports.h"

#include "store/cloud/server/ServerConnection.h"
#include "store/cloud/server/WireProtocol.h"

#include <QCoroTask>

namespace bx {

using namespace wire;

ServerCrashReports::ServerCrashReports(ServerConnection& connection) : m_connection(&connection)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(200);
    connect(&m_timer, &QTimer::timeout, this, &ServerCrashReports::send);
    connect(&connection, &ServerConnection::sessionChanged, this, [this] {
        if (!m_queue.empty())
            m_timer.start();
    });
}

ServerCrashReports::~ServerCrashReports() = default;

void ServerCrashReports::setCustomKey(const QString& name, const QString& value)
{
    enqueue(QCborMap{{key::Kind, QStringLiteral("key")}, {key::Text, name + QLatin1Char('=') + value}});
}

void ServerCrashReports::setUserIdentifier(const QString& id)
{
    enqueue(QCborMap{{key::Kind, QStringLiteral("user")}, {key::Text, id}});
}

void ServerCrashReports::log(const QString& line)
{
    enqueue(QCborMap{{key::Kind, QStringLiteral("log")}, {key::Text, line}});
}

void ServerCrashReports::recordError(const QString& error, const QString& stackTrace, bool fatal)
{
    enqueue(QCborMap{{key::Kind, QStringLiteral("error")}, {key::Text, error}, {key::Trace, stackTrace}, {key::Fatal, fatal}});
}

void ServerCrashReports::recordFrameworkError(const QString& details)
{
    enqueue(QCborMap{{key::Kind, QStringLiteral("framework")}, {key::Text, details}});
}

void ServerCrashReports::enqueue(QCborMap entry)
{
    m_queue.push_back(std::move(entry));
    while (m_queue.size() > MaxQueued)
        m_queue.pop_front();
    // A running timer is not restarted, so a steady stream of entries cannot put off the sending.
    if (!m_timer.isActive())
        m_timer.start();
}

void ServerCrashReports::send()
{
    if (m_sending || m_queue.empty() || !m_connection || m_connection->token().isEmpty())
        return;
    QCborArray batch;
    // 120 waiting entries go out as 50, 50 and 20. They leave the queue before the request, so a
    // failed batch is not sent again.
    while (!m_queue.empty() && batch.size() < 50) {
        batch.append(m_queue.front());
        m_queue.pop_front();
    }
    // Set before the coroutine starts, because that can run to its end at once when call() returns
    // a setup error; setting it afterwards would block later batches for good.
    m_sending = true;
    QPointer<ServerCrashReports> self(this);
    // The lambda captures nothing: captures would die with the temporary closure while the request
    // still runs, whereas parameters live in the coroutine.
    [](QPointer<ServerCrashReports> self, QPointer<ServerConnection> connection, QCborArray batch) -> QCoro::Task<> {
        QCoro::Task<Result<QCborMap>> sending =
            connection->call(QString::fromLatin1(path::CrashAppend), QCborMap{{key::Entries, batch}});
        // The outcome is dropped: reports never fail their caller.
        (void)co_await sending;
        if (!self)
            co_return;
        self->m_sending = false;
        if (!self->m_queue.empty())
            self->m_timer.start();
    }(self, m_connection, std::move(batch));
}

} // namespace bx
