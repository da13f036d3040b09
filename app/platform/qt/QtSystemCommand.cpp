/*
 * Runs a program as a coroutine, suspended while it starts and runs, and collects its output and
 * exit code.
 */
#include "QtSystemCommand.h"

#include <QCoroProcess>
#include <QProcess>

namespace bx {

QCoro::Task<CommandResult> QtSystemCommand::run(QString program, QStringList arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    CommandResult result;
    auto awaitable = qCoro(process);
    QCoro::Task<bool> starting = awaitable.start(program, arguments);
    result.started = co_await starting;
    if (!result.started)
        co_return result;
    // -1 means no time limit.
    QCoro::Task<bool> finishing = awaitable.waitForFinished(-1);
    const bool finished = co_await finishing;
    result.output = process.readAll();
    // A crashed program has no meaningful exit code, so it reports -1 with `started` true.
    result.exitCode = finished && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    co_return result;
}

} // namespace bx
