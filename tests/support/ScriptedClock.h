#pragma once

#include "store/Clock.h"

#include <chrono>

namespace bx::test {

/// Starts at a fixed instant and moves only when told.
class ScriptedClock : public Clock
{
public:
    Timestamp current = Timestamp::fromMicros(1'700'000'000'000'000);
    [[nodiscard]] Timestamp now() const override { return current; }
    void advance(std::chrono::microseconds by) { current = Timestamp::fromMicros(current.micros() + by.count()); }
};

} // namespace bx::test
