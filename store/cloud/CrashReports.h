#pragma once

#include <QString>

namespace bx {

/// Crash and error reports. Calls never block for long, never throw and never report failure.
class CrashReports
{
public:
    virtual ~CrashReports() = default;

    virtual void setCustomKey(const QString& name, const QString& value) = 0;
    virtual void setUserIdentifier(const QString& id) = 0;
    virtual void log(const QString& line) = 0;
    virtual void recordError(const QString& error, const QString& stackTrace, bool fatal) = 0;
    /// An error the UI framework reported; always non-fatal.
    virtual void recordFrameworkError(const QString& details) = 0;
};

} // namespace bx
