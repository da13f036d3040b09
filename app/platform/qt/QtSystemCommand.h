#pragma once

#include "app/platform/SystemCommand.h"

namespace bx {

/// Runs programs with QProcess: the arguments go to the program as they are, no shell sees them.
class QtSystemCommand : public SystemCommand
{
public:
    QCoro::Task<CommandResult> run(QString program, QStringList arguments) override;
};

} // namespace bx
