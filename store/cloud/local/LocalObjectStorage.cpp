/*
 * Keeps objects as plain files below one folder, with the object's path as its relative file path.
 * The public coroutines run the matching ...Now method on a worker thread and await its result,
 * and those methods first turn the path into a file name through objectFile(), which rejects
 * malformed paths. Uploads create the folders they need, and removals drop the ones they leave
 * empty.
 */
#include "LocalObjectStorage.h"

#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace bx {

LocalObjectStorage::LocalObjectStorage(QString objectsFolder, files::Sharing sharing)
    : m_folder(std::move(objectsFolder)), m_sharing(std::move(sharing))
{
    m_workers.setMaxThreadCount(2);
}

LocalObjectStorage::~LocalObjectStorage()
{
    // Queued and running jobs use `this` directly, so the members must stay alive until the last
    // one is done.
    m_workers.waitForDone();
}

Result<QString> LocalObjectStorage::objectFile(const QString& path) const
{
    // An empty path, a leading or trailing slash and a double slash all produce an empty segment
    // and are refused. Without "." and ".." the joined name cannot climb out of m_folder.
    const QStringList segments = path.split(QLatin1Char('/'));
    for (const auto& segment : segments) {
        const bool bad = segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String("..")
            || segment.contains(QLatin1Char('\\'))
            || std::any_of(segment.begin(), segment.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
        if (bad)
            return Error(QStringLiteral("invalid storage path \"%1\"").arg(path), QStringLiteral("invalid-argument"));
    }
    return m_folder + QLatin1Char('/') + path;
}

Result<QString> LocalObjectStorage::uploadNow(const QString& path, const QString& localFile)
{
    auto target = objectFile(path);
    if (!target)
        return target.error();
    const QString parent = QFileInfo(*target).absolutePath();
    // Create every missing folder between the objects folder and the object with our mode.
    QStringList missing;
    // Walks upwards and prepends, so parents come before children. For a/b/c.bin with neither
    // folder present, the list is a, then a/b. Every folder visited lies on the path down from
    // m_folder, so a longer name means it is still below it.
    for (QString folder = parent; folder.size() > m_folder.size() && !QFileInfo::exists(folder);
         folder = QFileInfo(folder).absolutePath())
        missing.prepend(folder);
    for (const auto& folder : missing)
        if (Status made = files::ensureFolder(folder, m_sharing); !made)
            return made.error();
    if (Status copied = files::copyFileAtomically(localFile, *target, m_sharing); !copied)
        return copied.error();
    return path;
}

Status LocalObjectStorage::downloadNow(const QString& path, const QString& localFile)
{
    auto source = objectFile(path);
    if (!source)
        return source.error();
    // A path that names a folder is reported as not found too.
    if (!QFileInfo(*source).isFile())
        return Error(QStringLiteral("Object '%1' does not exist.").arg(path), QStringLiteral("object-not-found"));
    // The local copy gets default sharing; m_sharing applies to stored objects.
    return files::copyFileAtomically(*source, localFile, files::Sharing{});
}

Status LocalObjectStorage::removeNow(const QString& path)
{
    auto file = objectFile(path);
    if (!file)
        return file.error();
    // There is no existence check beforehand: of two removals of one object, the later gets
    // object-not-found from ENOENT.
    if (::unlink(QFile::encodeName(*file).constData()) != 0) {
        if (errno == ENOENT)
            return Error(QStringLiteral("Object '%1' does not exist.").arg(path), QStringLiteral("object-not-found"));
        return Error(QStringLiteral("cannot delete object %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))),
                     QStringLiteral("io"));
    }
    // Drop folders left empty, up to the objects folder; a folder still in use stays.
    for (QString folder = QFileInfo(*file).absolutePath(); folder.size() > m_folder.size();
         folder = QFileInfo(folder).absolutePath()) {
        // rmdir refuses a folder that still has entries, which ends the climb without failing the
        // removal. After removing a/b/c.bin while a/d.bin exists, a/b goes and a stays.
        if (!QDir().rmdir(folder))
            break;
    }
    return {};
}

// Callables and futures are named locals: GCC 12 may destroy temporaries of a co_await
// expression twice.
QCoro::Task<Result<QString>> LocalObjectStorage::upload(QString path, QString localFile)
{
    // The job copies both strings, and after the wait only locals are used.
    std::function<Result<QString>()> job = [this, path, localFile] { return uploadNow(path, localFile); };
    QFuture<Result<QString>> future = QtConcurrent::run(&m_workers, job);
    Result<QString> stored = co_await future;
    co_return stored;
}

QCoro::Task<Status> LocalObjectStorage::download(QString path, QString localFile)
{
    std::function<Status()> job = [this, path, localFile] { return downloadNow(path, localFile); };
    QFuture<Status> future = QtConcurrent::run(&m_workers, job);
    Status outcome = co_await future;
    co_return outcome;
}

QCoro::Task<Status> LocalObjectStorage::remove(QString path)
{
    std::function<Status()> job = [this, path] { return removeNow(path); };
    QFuture<Status> future = QtConcurrent::run(&m_workers, job);
    Status outcome = co_await future;
    co_return outcome;
}

} // namespace bx
