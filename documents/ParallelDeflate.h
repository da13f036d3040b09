#pragma once

#include "lib/base/Result.h"

#include <QString>

#include <functional>

/// Raw deflate (as a ZIP entry holds it) of a file, on several cores when it is large enough.
///
/// With more than one thread the file is cut into blocks of BlockSize bytes; worker threads
/// compress them side by side, each primed with the 32 KiB before its block as the dictionary
/// and ended on a byte boundary by a sync flush, the last one with the end of the stream. The
/// pieces joined in order are one standard deflate stream that any inflater reads. At most
/// twice as many blocks as threads are held at once, so memory does not grow with the file.
/// With one thread, or a file of at most two blocks, it is plain zlib deflate of the whole
/// file at that level, byte for byte.
namespace bx::paralleldeflate {

inline constexpr qint64 BlockSize = qint64(256) << 10;

struct Totals
{
    quint32 crc = 0; // CRC-32 of the file's bytes
    qint64 size = 0;
    qint64 compressed = 0;
};

/// Receives the compressed bytes in order; an error stops the work and is returned.
using Sink = std::function<Status(const char* data, qint64 size)>;

/// The cores this process may run on (its CPU affinity), at least 1.
int allowedCores();

/// Deflates the `size` bytes that `fd` holds from its current position at `level` on up to
/// `threads` threads (0: allowedCores()). A file that ends early, or holds more, fails with the
/// code "io" (it changed while it was read). The calling thread reads the file and feeds the
/// sink; the single-thread form keeps its zlib state per thread between calls, so small files
/// cost no set-up.
Result<Totals> deflateFile(int fd, const QString& path, qint64 size, int level, int threads, const Sink& sink);

} // namespace bx::paralleldeflate
