/*
 * Supplies the default clock for deadlines, created on first use, which C++ makes thread-safe for
 * local statics.
 */
#include "lib/diff/Deadline.h"

namespace bx::diff {

namespace {
class SteadyClock final : public DeadlineClock
{
public:
    [[nodiscard]] TimePoint now() const override { return std::chrono::steady_clock::now(); }
};
} // namespace

const DeadlineClock& steadyClock()
{
    static const SteadyClock clock;
    return clock;
}

} // namespace bx::diff
