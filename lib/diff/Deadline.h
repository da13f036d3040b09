#pragma once

#include <chrono>

namespace bx::diff {

/// The monotonic time source a deadline is measured on. now() may be called from any thread,
/// so an implementation must be safe to call concurrently; tests supply one they move by hand.
class DeadlineClock
{
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~DeadlineClock() = default;
    [[nodiscard]] virtual TimePoint now() const = 0;
};

/// The machine's steady clock; one shared instance that lives as long as the program.
[[nodiscard]] const DeadlineClock& steadyClock();

/// The moment past which a difference stops refining and reports the rest coarsely. A deadline
/// refers to its clock, which must outlive it; copies are cheap and may cross threads.
class Deadline
{
public:
    /// A deadline that never passes: the difference is always computed in full.
    [[nodiscard]] static Deadline never() { return Deadline(nullptr, {}); }
    [[nodiscard]] static Deadline at(DeadlineClock::TimePoint moment, const DeadlineClock& clock = steadyClock())
    {
        return Deadline(&clock, moment);
    }
    /// `budget` from now on `clock`, as in Deadline::after(std::chrono::seconds(1)).
    [[nodiscard]] static Deadline after(std::chrono::nanoseconds budget, const DeadlineClock& clock = steadyClock())
    {
        return Deadline(&clock, clock.now() + budget);
    }

    [[nodiscard]] bool passed() const { return passedWithin(std::chrono::nanoseconds::zero()); }
    /// Whether less than `margin` is left.
    [[nodiscard]] bool passedWithin(std::chrono::nanoseconds margin) const
    {
        return m_clock != nullptr && m_clock->now() + margin >= m_moment;
    }

private:
    Deadline(const DeadlineClock* clock, DeadlineClock::TimePoint moment) : m_clock(clock), m_moment(moment) {}

    const DeadlineClock* m_clock;
    DeadlineClock::TimePoint m_moment;
};

} // namespace bx::diff
