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
///
/// The log is bounded: when appending would take it past `maxBytes`, it becomes
/// "<file>.1" (replacing the older one) and a new file is started, so the two together hold
/// at most about twice the bound. Every process sharing the file rotates under a lock on it.
/// A text longer than MaxTextLength is cut, so one entry cannot outgrow the bound.
class LocalCrashReports : public CrashReports
{
public:
    static constexpr qint64 DefaultMaxBytes = 10 * 1024 * 1024;
    static constexpr qsizetype MaxTextLength = 64 * 1024;

    explicit LocalCrashReports(QString file, qint64 maxBytes = DefaultMaxBytes);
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
    /// The file the log is rotated into.
    [[nodiscard]] QString rotatedFile() const { return m_file + QStringLiteral(".1"); }

private:
    void enqueue(QJsonObject entry);
    [[nodiscard]] QString scrub(QString text) const;
    void run();
    void append(const std::deque<QByteArray>& batch) const;

    QString m_file;
    qint64 m_maxBytes;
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
