#pragma once

// A smoke run proves that a benchmark still builds, sets up and measures, in seconds and in
// any build (scripts/bench-smoke.sh runs every benchmark this way in CI, from the test build).
// It is asked for with BRIXEL_BENCH_SMOKE in the environment: data sets shrink to a few items
// and each case runs a handful of iterations. Its figures mean nothing, so a benchmark never
// reports a target as met in a smoke run.
#include <cstdlib>

namespace bx::bench {

/// True when BRIXEL_BENCH_SMOKE is set. Read once; safe during static initialisation, where
/// the BENCHMARK registrations run.
inline bool smokeRun()
{
    static const bool on = std::getenv("BRIXEL_BENCH_SMOKE") != nullptr;
    return on;
}

/// `measured` in a real run, `smoke` in a smoke run.
template <typename T>
T sized(T measured, T smoke)
{
    return smokeRun() ? smoke : measured;
}

} // namespace bx::bench
