#pragma once

#include "store/cloud/CrashReports.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace bx {

/// Crash reports appended as JSON lines to a file. Callers only queue the entry; a writer
/// thread appends it, so no call waits for the disk. Write failures are dropped silently.
/// Registered secrets are replaced by "[redacted]" in every text before it is queued.
class LocalCrashReports : public CrashReports
{
public:
    explicit LocalCrashReports(QString file);
    ~LocalCrashReports() override;

    void setCustomKey(const QString& name, const QString& value) override;
    void setUserIdentifier(const QString& id) override;
    void log(const QString& line) override;
    void recordError(const QString& error, const QString& stackTrace, bool fatal) override;
    void recordFrameworkError(const QString& details) override;

    /// A text that must never reach the report (for instance the package key).
    void addSecret(const QString& secret);
    /// Waits until every queued entry has been written (tests, shutdown).
    void flush();

    [[nodiscard]] const QString& file() const { return m_file; }

private:
    void enqueue(QJsonObject entry);
    [[nodiscard]] QString scrub(QString text) const;
    void run();

    QString m_file;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<QByteArray> m_queue;
    std::vector<QString> m_secrets;
    bool m_writing = false;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace bx
