#include "CrashHooks.h"

#include "store/cloud/CrashReports.h"

#include <QMutex>
#include <QStringList>
#include <QtGlobal>

#include <cstdlib>
#include <utility>
#include <vector>
#include <execinfo.h>

namespace bx {

namespace {

// The active hooks and the message handler that was installed before them. Messages may
// arrive on any thread, hence the lock.
QBasicMutex hooksMutex;
std::vector<std::pair<CrashHooks*, CrashReports*>> hooksStack; // the newest is active
CrashReports* activeReports = nullptr;
QtMessageHandler previousHandler = nullptr;
thread_local bool recording = false;

const char* typeName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return "debug";
    case QtInfoMsg: return "info";
    case QtWarningMsg: return "warning";
    case QtCriticalMsg: return "critical";
    case QtFatalMsg: return "fatal";
    }
    return "message";
}

void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    QtMessageHandler previous = nullptr;
    {
        QMutexLocker lock(&hooksMutex);
        previous = previousHandler;
        // Warnings are the framework's advice (a platform that cannot raise a window, a
        // style hint it ignores); they go on to the previous handler only. Criticals and
        // fatals are errors.
        if (activeReports && (type == QtCriticalMsg || type == QtFatalMsg) && !recording) {
            // Recording must not log through Qt again; the flag breaks such a loop.
            recording = true;
            QString details = QStringLiteral("%1: %2").arg(QLatin1String(typeName(type)), message);
            if (context.category && qstrcmp(context.category, "default") != 0)
                details += QStringLiteral(" [%1]").arg(QLatin1String(context.category));
            if (context.file)
                details += QStringLiteral(" at %1:%2").arg(QLatin1String(context.file)).arg(context.line);
            activeReports->recordFrameworkError(details);
            recording = false;
        }
    }
    if (previous)
        previous(type, context, message);
}

} // namespace

CrashHooks::CrashHooks(CrashReports& reports)
{
    QMutexLocker lock(&hooksMutex);
    if (hooksStack.empty())
        previousHandler = qInstallMessageHandler(messageHandler);
    hooksStack.emplace_back(this, &reports);
    activeReports = &reports;
}

CrashHooks::~CrashHooks()
{
    QMutexLocker lock(&hooksMutex);
    std::erase_if(hooksStack, [this](const auto& entry) { return entry.first == this; });
    if (!hooksStack.empty()) {
        activeReports = hooksStack.back().second;
    } else {
        activeReports = nullptr;
        qInstallMessageHandler(previousHandler);
        previousHandler = nullptr;
    }
}

QString describeException(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("unknown exception");
    }
}

QString currentStackTrace()
{
    void* frames[64];
    const int count = backtrace(frames, 64);
    char** symbols = backtrace_symbols(frames, count);
    QStringList lines;
    // Frame 0 is this function.
    for (int i = 1; i < count; ++i)
        lines.append(symbols ? QString::fromLocal8Bit(symbols[i]) : QStringLiteral("0x%1").arg(quintptr(frames[i]), 0, 16));
    std::free(symbols);
    return lines.join(QLatin1Char('\n'));
}

void CrashHooks::reportFrameworkException(std::exception_ptr error, const QString& where)
{
    const QString details = QStringLiteral("exception in %1: %2").arg(where, describeException(error));
    QMutexLocker lock(&hooksMutex);
    if (activeReports)
        activeReports->recordFrameworkError(details);
    else
        qCritical("%s", qPrintable(details));
}

void CrashHooks::reportUncaught(std::exception_ptr error, const QString& where)
{
    const QString text = QStringLiteral("%1 (in %2)").arg(describeException(error), where);
    const QString trace = currentStackTrace();
    QMutexLocker lock(&hooksMutex);
    if (activeReports)
        activeReports->recordError(text, trace, true);
    else
        qCritical("uncaught error: %s", qPrintable(text));
}

namespace {
QCoro::Task<> guarded(QCoro::Task<> task, QString where)
{
    try {
        co_await task;
    } catch (...) {
        CrashHooks::reportUncaught(std::current_exception(), where);
    }
}
} // namespace

void startDetached(QCoro::Task<> task, QString where)
{
    // The guard runs on by itself; its task object may go.
    QCoro::Task<> running = guarded(std::move(task), std::move(where));
    Q_UNUSED(running);
}

} // namespace bx
