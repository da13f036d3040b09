#pragma once

// The CRC-32 of ZIP entries (the reflected polynomial 0xEDB88320, as zlib's crc32 computes it),
// summed with carry-less multiplication where the processor has it: about five times zlib's
// speed, which matters where a package's CRC is the slowest step of reading it.

#include <QtGlobal>

#include <cstddef>

namespace bx {

/// The CRC-32 of `size` bytes at `data` continued from `crc` (0 for the first bytes), exactly
/// what zlib's crc32(crc, data, size) gives.
quint32 crc32Of(quint32 crc, const void* data, std::size_t size);

/// Whether crc32Of uses carry-less multiplication on this processor.
bool crc32Folds();

} // namespace bx
