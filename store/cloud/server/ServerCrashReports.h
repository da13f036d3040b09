#pragma once

#include "store/cloud/CrashReports.h"

#include <QCborArray>
#include <QCborMap>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <deque>

namespace bx {

class ServerConnection;

/// Crash reports appended to the server's report log, in the order of the calls: keys and the
/// user identifier go as entries of their own when they are set. Calls only queue the entry; a timer
/// sends the queue while someone is signed in (the server takes nothing from signed-out
/// callers). At most MaxQueued entries wait; beyond that the oldest are dropped, as are
/// entries the server cannot take.
class ServerCrashReports : public QObject, public CrashReports
{
    Q_OBJECT
public:
    static constexpr std::size_t MaxQueued = 200;

    explicit ServerCrashReports(ServerConnection& connection);
    ~ServerCrashReports() override;

    void setCustomKey(const QString& name, const QString& value) override;
    void setUserIdentifier(const QString& id) override;
    void log(const QString& line) override;
    void recordError(const QString& error, const QString& stackTrace, bool fatal) override;
    void recordFrameworkError(const QString& details) override;

    /// Whether every entry queued so far has been handed to the server (or dropped).
    [[nodiscard]] bool idle() const { return m_queue.empty() && !m_sending; }

private:
    void enqueue(QCborMap entry);
    void send();

    QPointer<ServerConnection> m_connection;
    std::deque<QCborMap> m_queue;
    QTimer m_timer;
    bool m_sending = false;
};

} // namespace bx
