/*
 * Ends the application by making the main event loop return `status`; the call itself returns to
 * its caller.
 */
#pragma once

#include "app/platform/ProcessService.h"

#include <QCoreApplication>

namespace bx {

class QtProcessService : public ProcessService
{
public:
    void exit(int status) override { QCoreApplication::exit(status); }
};

} // namespace bx
