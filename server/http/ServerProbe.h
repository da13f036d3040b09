#pragma once

#include "server/http/ServerMetrics.h"

#include <QCoroTask>

namespace bx {

/// Asks the storage a server process serves whether it answers, for /healthz and /metrics.
/// An answer comes within a few seconds even when the storage does not.
class ServerProbe
{
public:
    virtual ~ServerProbe() = default;
    /// `up` when the storage answered; the mail queue only when asked for and known.
    virtual QCoro::Task<ServerMetrics::DatabaseState> check(bool withMailQueue) = 0;
};

} // namespace bx
