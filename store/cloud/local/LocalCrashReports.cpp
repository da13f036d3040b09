#include "LocalCrashReports.h"

#include "store/Timestamp.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <unistd.h>

namespace bx {

namespace {
constexpr size_t MaxQueued = 10000; // beyond this, entries are dropped rather than hoarded
}

LocalCrashReports::LocalCrashReports(QString file) : m_file(std::move(file))
{
    m_thread = std::thread([this] { run(); });
}

LocalCrashReports::~LocalCrashReports()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void LocalCrashReports::addSecret(const QString& secret)
{
    if (secret.isEmpty())
        return;
    std::lock_guard lock(m_mutex);
    m_secrets.push_back(secret);
}

QString LocalCrashReports::scrub(QString text) const
{
    std::lock_guard lock(m_mutex);
    for (const auto& secret : m_secrets)
        text.replace(secret, QStringLiteral("[redacted]"));
    return text;
}

void LocalCrashReports::setCustomKey(const QString& name, const QString& value)
{
    enqueue({{QStringLiteral("type"), QStringLiteral("key")}, {QStringLiteral("name"), scrub(name)},
             {QStringLiteral("value"), scrub(value)}});
}

void LocalCrashReports::setUserIdentifier(const QString& id)
{
    enqueue({{QStringLiteral("type"), QStringLiteral("user")}, {QStringLiteral("id"), scrub(id)}});
}

void LocalCrashReports::log(const QString& line)
{
    enqueue({{QStringLiteral("type"), QStringLiteral("log")}, {QStringLiteral("line"), scrub(line)}});
}

void LocalCrashReports::recordError(const QString& error, const QString& stackTrace, bool fatal)
{
    enqueue({{QStringLiteral("type"), QStringLiteral("error")}, {QStringLiteral("error"), scrub(error)},
             {QStringLiteral("stack"), scrub(stackTrace)}, {QStringLiteral("fatal"), fatal}});
}

void LocalCrashReports::recordFrameworkError(const QString& details)
{
    enqueue({{QStringLiteral("type"), QStringLiteral("error")}, {QStringLiteral("error"), scrub(details)},
             {QStringLiteral("stack"), QString()}, {QStringLiteral("fatal"), false},
             {QStringLiteral("framework"), true}});
}

void LocalCrashReports::enqueue(QJsonObject entry)
{
    try {
        entry.insert(QStringLiteral("time"), Timestamp::now().toUtcIsoText());
        entry.insert(QStringLiteral("pid"), static_cast<qint64>(QCoreApplication::applicationPid()));
        QByteArray line = QJsonDocument(entry).toJson(QJsonDocument::Compact);
        line.append('\n');
        {
            std::lock_guard lock(m_mutex);
            if (m_queue.size() >= MaxQueued)
                return;
            m_queue.push_back(std::move(line));
        }
        m_wake.notify_one();
    } catch (...) {
        // A report must never take the caller down.
    }
}

void LocalCrashReports::flush()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_queue.empty() && !m_writing; });
}

void LocalCrashReports::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
        if (m_queue.empty() && m_stop)
            return;
        std::deque<QByteArray> batch;
        batch.swap(m_queue);
        m_writing = true;
        lock.unlock();

        QDir().mkpath(QFileInfo(m_file).absolutePath());
        const int fd = ::open(QFile::encodeName(m_file).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0) {
            for (const auto& line : batch) {
                // One write per line with O_APPEND keeps lines of several processes whole.
                if (::write(fd, line.constData(), static_cast<size_t>(line.size())) < 0)
                    break;
            }
            ::close(fd);
        }

        lock.lock();
        m_writing = false;
        if (m_queue.empty())
            m_idle.notify_all();
    }
}

} // namespace bx
