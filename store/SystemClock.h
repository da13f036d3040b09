#pragma once

#include "store/Clock.h"

namespace bx {

/// The machine's real-time clock.
class SystemClock : public Clock
{
public:
    [[nodiscard]] Timestamp now() const override { return Timestamp::now(); }
};

} // namespace bx
