#pragma once

// Peak resident memory of this process, for benchmarks that report what an operation holds.
#include <fstream>
#include <string>

namespace bx::bench {

/// A field of /proc/self/status in kB, or -1 when it is missing.
inline long statusKb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0)
            return std::stol(line.substr(prefix.size()));
    return -1;
}

/// Resets the high-water mark to the current resident size; returns that size in kB.
inline long resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
    return statusKb("VmRSS");
}

/// How far the high-water mark rose above `baselineKb`, in MB of 10^6 bytes.
inline double peakMbSince(long baselineKb)
{
    return double(statusKb("VmHWM") - baselineKb) * 1024.0 / 1e6;
}

} // namespace bx::bench
