#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>

namespace bx {

struct CommandResult
{
    bool started = false; // false: the program could not be run at all
    int exitCode = -1;
    QByteArray output;    // standard output and standard error, merged
};

/// Runs a program with arguments, never through a shell.
class SystemCommand
{
public:
    virtual ~SystemCommand() = default;
    /// Completes when the program has ended.
    virtual QCoro::Task<CommandResult> run(QString program, QStringList arguments) = 0;
};

} // namespace bx
