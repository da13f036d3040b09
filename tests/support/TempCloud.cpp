/*
 * Sets up a local cloud in a temporary folder and helps tests reopen it, read its crash log and
 * wait for conditions. The constructor settles the options once in m_options, and openAgain starts
 * from that copy, so both openings share folder and settings. A failed opening throws instead of
 * returning an unusable object.
 */
#include "TempCloud.h"

#include "store/cloud/local/LocalCrashReports.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QThread>

#include <gtest/gtest.h>

namespace bx::test {

TempCloud::TempCloud(LocalCloudOptions options) : m_options(std::move(options))
{
    m_options.folder = folder();
    m_options.fastPasswordHash = true;
    // An interval of 50 becomes 20 even when the test passed 50 itself; 200 stays 200.
    if (m_options.pollIntervalMs == 50)
        m_options.pollIntervalMs = 20;
    auto opened = LocalCloud::open(m_options);
    if (!opened)
        throw std::runtime_error(opened.error().text().toStdString());
    m_cloud = std::move(*opened);
}

// Members go in reverse order, so the cloud closes before its folder is deleted.
TempCloud::~TempCloud() = default;

std::unique_ptr<LocalCloud> TempCloud::openAgain() const
{
    auto options = m_options;
    options.create = false;
    auto opened = LocalCloud::open(options);
    if (!opened)
        throw std::runtime_error(opened.error().text().toStdString());
    return std::move(*opened);
}

QList<QJsonObject> TempCloud::crashEntries() const
{
    m_cloud->localCrashReports().flush();
    QList<QJsonObject> entries;
    QFile file(m_cloud->localCrashReports().file());
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    // The text "a\nb\n" splits into "a", "b" and an empty piece, which is skipped.
    for (const auto& line : file.readAll().split('\n'))
        if (!line.isEmpty())
            entries.append(QJsonDocument::fromJson(line).object());
    return entries;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

QString helperProgram(const QString& name)
{
    return QStringLiteral(BRIXEL_HELPER_DIR "/") + name;
}

} // namespace bx::test
