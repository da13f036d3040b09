#pragma once

#include "store/Timestamp.h"

namespace bx {

/// The current time. Everything that compares against "now" (sign-in expiry, update
/// deadlines, shown dates) reads it here, so tests can move time.
class Clock
{
public:
    virtual ~Clock() = default;
    [[nodiscard]] virtual Timestamp now() const = 0;
};

} // namespace bx
