#include "LocalCrashReports.h"

#include "store/Timestamp.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bx {

namespace {
constexpr size_t MaxQueued = 10000; // beyond this, entries are dropped rather than hoarded

/// The log file opened for appending and locked against the other processes that write it.
/// The lock is released when the descriptor is closed.
struct LockedLog
{
    int fd = -1;
    qint64 size = 0;
};

/// Opens and locks the file now named `path`. Another process may have rotated it between
/// the opening and the lock; the file is then opened again.
LockedLog openLocked(const QByteArray& path)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0)
            return {};
        struct stat opened = {};
        struct stat named = {};
        if (::flock(fd, LOCK_EX) != 0 || ::fstat(fd, &opened) != 0) {
            ::close(fd);
            return {};
        }
        if (::stat(path.constData(), &named) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
            return {fd, static_cast<qint64>(opened.st_size)};
        ::close(fd);
    }
    return {};
}
} // namespace

LocalCrashReports::LocalCrashReports(QString file, qint64 maxBytes)
    : m_file(std::move(file)), m_maxBytes(maxBytes > 0 ? maxBytes : DefaultMaxBytes)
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
    {
        std::lock_guard lock(m_mutex);
        for (const auto& secret : m_secrets)
            text.replace(secret, QStringLiteral("[redacted]"));
    }
    // Cut after the secrets are gone, so no part of one can remain.
    if (text.size() > MaxTextLength) {
        qsizetype keep = MaxTextLength;
        if (text.at(keep - 1).isHighSurrogate())
            --keep;
        text.truncate(keep);
        text += QStringLiteral(" [cut]");
    }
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

        append(batch);

        lock.lock();
        m_writing = false;
        if (m_queue.empty())
            m_idle.notify_all();
    }
}

void LocalCrashReports::append(const std::deque<QByteArray>& batch) const
{
    QDir().mkpath(QFileInfo(m_file).absolutePath());
    const QByteArray path = QFile::encodeName(m_file);
    const QByteArray rotated = QFile::encodeName(rotatedFile());
    LockedLog log = openLocked(path);
    for (const auto& line : batch) {
        if (log.fd < 0)
            return;
        if (log.size > 0 && log.size + line.size() > m_maxBytes) {
            // The full log moves aside; a log that cannot be moved starts again instead.
            if (::rename(path.constData(), rotated.constData()) == 0) {
                ::close(log.fd);
                log = openLocked(path);
                if (log.fd < 0)
                    return;
            } else if (::ftruncate(log.fd, 0) == 0) {
                log.size = 0;
            }
        }
        // One write per line with O_APPEND keeps lines of several processes whole.
        const ssize_t written = ::write(log.fd, line.constData(), static_cast<size_t>(line.size()));
        if (written < 0)
            break;
        log.size += written;
    }
    if (log.fd >= 0)
        ::close(log.fd);
}

} // namespace bx
