#pragma once

#include "lib/base/Result.h"

#include <QByteArray>
#include <QString>

#include <utility>

/// File helpers on POSIX descriptors: atomic writes and copies, folder sharing modes, full
/// writes and interrupted reads. Synchronous: callers on the interface thread run them on a
/// worker.
namespace bx::files {

/// An owned file descriptor, closed when it goes; -1 holds nothing.
class Fd
{
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd();
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    [[nodiscard]] int get() const { return m_fd; }
    /// Gives the descriptor up without closing it.
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

/// "<what> <path>: <system message>" with the code "io".
Error ioError(const QString& what, const QString& path, int err);
/// Writes all `size` bytes, resuming after interruptions and short writes.
Status writeAll(int fd, const char* data, qint64 size, const QString& path);
/// One read of at most `size` bytes, resumed after an interruption; 0 at the end.
Result<qint64> readSome(int fd, char* buffer, qint64 size, const QString& path);

/// How the files of a local cloud folder are shared: by default only the owner may read and
/// write them; naming a group lets that group read and write them too.
struct Sharing
{
    QString group; // empty: owner only

    [[nodiscard]] unsigned folderMode() const { return group.isEmpty() ? 0700u : 02770u; }
    [[nodiscard]] unsigned fileMode() const { return group.isEmpty() ? 0600u : 0660u; }
};

/// Creates the folder (and its parents) if needed and applies the sharing mode to it.
Status ensureFolder(const QString& path, const Sharing& sharing);
/// Applies the sharing mode (and group) to an existing file or folder.
Status applySharing(const QString& path, const Sharing& sharing, bool isFolder);

/// Writes `bytes` to `path` so that no reader ever sees a half-written file: a temporary file
/// in the same folder (".<name>.<random>.part", locked with flock while it is written),
/// flushed to disk, renamed into place, and the folder flushed.
Status writeFileAtomically(const QString& path, const QByteArray& bytes, const Sharing& sharing);
/// Copies `source` to `target` the same way, streaming through a fixed buffer.
Status copyFileAtomically(const QString& source, const QString& target, const Sharing& sharing);

/// Flushes a folder's entries (after a rename or unlink) to disk.
Status syncFolder(const QString& path);

/// Cryptographically secure random bytes.
QByteArray randomBytes(int count);

} // namespace bx::files
