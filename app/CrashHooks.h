#pragma once

#include <QCoroTask>
#include <QString>

#include <exception>

namespace bx {

class CrashReports;

/// The crash-report hooks of the process. While an instance lives:
/// - every Qt critical or fatal message is recorded as a non-fatal framework error; warnings
///   (framework advice, not errors) only go on to the message handler that was there before;
/// - an exception thrown out of an event handler is recorded as a non-fatal framework error
///   (see Application::notify) and the event counts as handled;
/// - an exception that escapes work started with startDetached() is recorded as a fatal error
///   with its stack trace and then counted as handled.
/// In each case the application goes on. Destroying the instance restores the message handler
/// that was there before; only the newest living instance is active.
class CrashHooks
{
public:
    explicit CrashHooks(CrashReports& reports);
    ~CrashHooks();
    CrashHooks(const CrashHooks&) = delete;
    CrashHooks& operator=(const CrashHooks&) = delete;

    /// An exception from an event handler; `where` names the receiver and the event.
    static void reportFrameworkException(std::exception_ptr error, const QString& where);
    /// An exception nobody awaited; `where` names the work that threw it.
    static void reportUncaught(std::exception_ptr error, const QString& where);

};

/// Starts `task` without waiting for it. An exception that escapes it goes to
/// CrashHooks::reportUncaught instead of being lost with the task.
void startDetached(QCoro::Task<> task, QString where);

/// The text of an exception: what() for standard exceptions.
QString describeException(std::exception_ptr error);
/// The call stack of the calling thread, one frame per line.
QString currentStackTrace();

} // namespace bx
