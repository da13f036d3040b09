#pragma once

// Peak resident memory of this process, for benchmarks that report what an operation holds.
// A figure that cannot be measured is missing (std::nullopt), never 0: the benchmark says so
// instead of checking a target against it.
#include <malloc.h>

#include <fstream>
#include <optional>
#include <string>

namespace bx::bench {

/// A field of /proc/<process>/status in kB ("VmRSS" for the resident memory), or -1 when the
/// process or the field is missing. `process` is a process id or "self".
inline long statusKbOf(const std::string& process, const char* field)
{
    std::ifstream status("/proc/" + process + "/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0)
            return std::stol(line.substr(prefix.size()));
    return -1;
}

/// The same for the process with id `pid`.
inline long statusKbOf(long long pid, const char* field)
{
    return statusKbOf(std::to_string(pid), field);
}

/// A field of /proc/self/status in kB, or -1 when it is missing.
inline long statusKb(const char* field)
{
    return statusKbOf(std::string("self"), field);
}

/// Gives freed heap back to the system, so that the resident size holds only what is in use
/// (memory an earlier case freed but the allocator kept would hide the next case's peak), then
/// resets the high-water mark to the resident size. Gives that size in kB, or nothing when the
/// mark cannot be reset (no /proc/self/clear_refs, or the mark stays above the resident size).
inline std::optional<long> resetPeak()
{
    malloc_trim(0);
    {
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
        if (!clear.flush())
            return std::nullopt;
    }
    const long resident = statusKb("VmRSS");
    const long mark = statusKb("VmHWM");
    // A little slack: the resident size may grow between the two reads.
    if (resident < 0 || mark < 0 || mark > resident + 1024)
        return std::nullopt;
    return resident;
}

/// How far the high-water mark rose above `baselineKb`, in MB of 10^6 bytes; nothing when there
/// is no baseline or the mark did not rise (every measured operation holds buffers, so a rise
/// of 0 means the measurement failed).
inline std::optional<double> peakMbSince(std::optional<long> baselineKb)
{
    const long mark = statusKb("VmHWM");
    if (!baselineKb || mark < 0 || mark <= *baselineKb)
        return std::nullopt;
    return double(mark - *baselineKb) * 1024.0 / 1e6;
}

/// The figure for a counter: the peak, or -1 when it is missing (scripts/bench-smoke.sh fails
/// a run whose peak counter is not positive).
inline double peakCounter(const std::optional<double>& peak)
{
    return peak.value_or(-1.0);
}

} // namespace bx::bench
