/*
 * Replaces files in one step, so that a reader finds either the old content or the complete new
 * one, and holds the descriptor and error helpers this rests on. writeFileAtomically() and
 * copyFileAtomically() each pass a fill function to writeThroughTemporary(), which does the shared
 * work: create, fill, flush, close, set group and mode, rename, flush the folder. Failures come
 * back as values carrying the system's error text, and Fd closes descriptors on early returns.
 */
#include "lib/base/Files.h"

#include <QDir>
#include <QFileInfo>

#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bx::files {

namespace {

QString temporaryName(const QString& target)
{
    const QFileInfo info(target);
    // The temporary file sits beside its target because rename() cannot cross file systems. For
    // /data/a.txt the name is /data/.a.txt. followed by twelve hex digits and .part.
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".")
        + QString::fromLatin1(randomBytes(6).toHex()) + QStringLiteral(".part");
}

// Writes through a temporary file in the target's folder; `fill` writes the content into fd.
template <typename Fill>
Status writeThroughTemporary(const QString& target, const Sharing& sharing, Fill fill)
{
    const QString temp = temporaryName(target);
    const QByteArray tempPath = QFile::encodeName(temp);
    // O_EXCL makes the call fail if the name is already taken, so another writer's file is never
    // opened. The umask may narrow the mode given here; applySharing() sets it exactly later.
    Fd fd(::open(tempPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, sharing.fileMode()));
    if (fd.get() < 0)
        return ioError(QStringLiteral("cannot create"), temp, errno);
    // Held until the descriptor closes: a sweep of leftovers (WorkFolder::sweep) leaves a
    // temporary file alone while its writer lives.
    (void)::flock(fd.get(), LOCK_EX | LOCK_NB);
    // Callers build the error from errno before this runs, so unlink() cannot disturb the reported
    // cause.
    auto fail = [&](Error error) -> Status {
        ::unlink(tempPath.constData());
        return error;
    };
    if (Status filled = fill(fd.get(), temp); !filled)
        return fail(filled.error());
    // Content must reach the disk before the rename; otherwise a crash could leave the target name
    // on an incomplete file.
    if (::fsync(fd.get()) != 0)
        return fail(ioError(QStringLiteral("cannot flush"), temp, errno));
    // Closed by hand because close() can still report a write error, which the destructor of Fd
    // would drop.
    if (::close(fd.release()) != 0)
        return fail(ioError(QStringLiteral("cannot close"), temp, errno));
    // Done before the rename so that the target never appears with the wrong group or mode.
    if (Status shared = applySharing(temp, sharing, false); !shared)
        return fail(shared.error());
    if (::rename(tempPath.constData(), QFile::encodeName(target).constData()) != 0)
        return fail(ioError(QStringLiteral("cannot rename into"), target, errno));
    // Makes the rename itself durable. An error from here is returned although the new file
    // already stands under the target name.
    return syncFolder(QFileInfo(target).absolutePath());
}

} // namespace

Status applySharing(const QString& path, const Sharing& sharing, bool isFolder)
{
    const QByteArray native = QFile::encodeName(path);
    // An empty group name leaves the group as it is; the -1 passed to chown() below keeps the
    // owner.
    if (!sharing.group.isEmpty()) {
        const struct group* g = ::getgrnam(sharing.group.toLocal8Bit().constData());
        if (!g)
            return Error(QStringLiteral("unknown group %1").arg(sharing.group), QStringLiteral("io"));
        if (::chown(native.constData(), static_cast<uid_t>(-1), g->gr_gid) != 0)
            return ioError(QStringLiteral("cannot change group of"), path, errno);
    }
    // The mode comes last because chown() may clear the set-id bits.
    if (::chmod(native.constData(), isFolder ? sharing.folderMode() : sharing.fileMode()) != 0)
        return ioError(QStringLiteral("cannot set permissions of"), path, errno);
    return {};
}

Status ensureFolder(const QString& path, const Sharing& sharing)
{
    QFileInfo info(path);
    if (info.exists() && !info.isDir())
        return Error(QStringLiteral("%1 is not a folder").arg(path), QStringLiteral("io"));
    if (!info.exists() && !QDir().mkpath(path))
        return Error(QStringLiteral("cannot create folder %1").arg(path), QStringLiteral("io"));
    // Runs for an existing folder as well, but not for parents that mkpath() had to create.
    return applySharing(path, sharing, true);
}

Status syncFolder(const QString& path)
{
    Fd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0)
        return ioError(QStringLiteral("cannot open folder"), path, errno);
    // fsync() gives EINVAL where the file system cannot flush a folder; that counts as success.
    if (::fsync(fd.get()) != 0 && errno != EINVAL)
        return ioError(QStringLiteral("cannot flush folder"), path, errno);
    return {};
}

Status writeFileAtomically(const QString& path, const QByteArray& bytes, const Sharing& sharing)
{
    return writeThroughTemporary(path, sharing, [&](int fd, const QString& temp) {
        return writeAll(fd, bytes.constData(), bytes.size(), temp);
    });
}

Status copyFileAtomically(const QString& source, const QString& target, const Sharing& sharing)
{
    // Opened before any temporary file is made, so an unreadable source leaves the target's folder
    // untouched.
    Fd in(::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        return ioError(QStringLiteral("cannot open"), source, errno);
    return writeThroughTemporary(target, sharing, [&](int fd, const QString& temp) -> Status {
        static constexpr size_t BufferSize = 256 * 1024;
        std::unique_ptr<char[]> buffer(new char[BufferSize]);
        for (;;) {
            const ssize_t n = ::read(in.get(), buffer.get(), BufferSize);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return ioError(QStringLiteral("cannot read"), source, errno);
            }
            // Zero means end of file; an empty source therefore gives an empty target.
            if (n == 0)
                return {};
            if (Status written = writeAll(fd, buffer.get(), n, temp); !written)
                return written;
        }
    });
}

QByteArray randomBytes(int count)
{
    // The system generator reads the kernel's random source: fit for keys and vectors.
    QByteArray bytes(count, Qt::Uninitialized);
    QRandomGenerator* generator = QRandomGenerator::system();
    // The bound is exclusive, so the values run from 0 to 255.
    for (int i = 0; i < count; ++i)
        bytes[i] = char(generator->bounded(256));
    return bytes;
}

Error ioError(const QString& what, const QString& path, int err)
{
    // The three-argument arg() fills all places in one pass, so a "%1" inside a path is not
    // expanded.
    return Error(QStringLiteral("%1 %2: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(err))),
                 QStringLiteral("io"));
}

Status writeAll(int fd, const char* data, qint64 size, const QString& path)
{
    // write() may take only part of the data: if it accepts 6 of 10 bytes, the next round starts
    // at the seventh with 4 left.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return ioError(QStringLiteral("cannot write"), path, errno);
        }
        data += n;
        size -= n;
    }
    return {};
}

// Does a single successful read, so it may return fewer bytes than asked for, and 0 at the end of
// the file.
Result<qint64> readSome(int fd, char* buffer, qint64 size, const QString& path)
{
    for (;;) {
        const ssize_t n = ::read(fd, buffer, static_cast<size_t>(size));
        if (n >= 0)
            return qint64(n);
        if (errno != EINTR)
            return ioError(QStringLiteral("cannot read"), path, errno);
    }
}

Fd::~Fd()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace bx::files
