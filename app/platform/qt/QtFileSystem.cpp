/*
 * Carries out file operations on the local disk and turns failures into errors that name the
 * action, the path and the reason. Writing replaces a file as a whole, and copying is built from
 * readAll() and writeAll(). Removing something that does not exist counts as success, so removals
 * can be repeated.
 */
#include "QtFileSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace bx {

namespace {
Error fileError(const QString& what, const QString& path, const QString& reason)
{
    // The three-argument arg() substitutes in one pass, so a "%1" inside a path stays as it is.
    return Error(QStringLiteral("%1 %2: %3").arg(what, path, reason), QStringLiteral("file-system"));
}
} // namespace

bool QtFileSystem::exists(const QString& path) const
{
    return QFileInfo::exists(path);
}

Status QtFileSystem::createFolders(const QString& path)
{
    if (QDir().mkpath(path))
        return {};
    return fileError(QStringLiteral("cannot create folder"), path, QStringLiteral("mkpath failed"));
}

// Holds the whole file in memory and copies only its bytes; the permissions of `from` are not
// carried over.
Status QtFileSystem::copyFile(const QString& from, const QString& to)
{
    auto data = readAll(from);
    if (!data)
        return data.error();
    return writeAll(to, *data);
}

Result<QByteArray> QtFileSystem::readAll(const QString& path) const
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fileError(QStringLiteral("cannot read"), path, file.errorString());
    return file.readAll();
}

Status QtFileSystem::writeAll(const QString& path, const QByteArray& data)
{
    // QSaveFile writes to a temporary file and puts it in place at commit(). After a short write
    // commit() is skipped, and an existing file at `path` keeps its old content.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fileError(QStringLiteral("cannot write"), path, file.errorString());
    if (file.write(data) != data.size() || !file.commit())
        return fileError(QStringLiteral("cannot write"), path, file.errorString());
    return {};
}

Status QtFileSystem::removeFile(const QString& path)
{
    QFile file(path);
    if (!file.exists() || file.remove())
        return {};
    // Local copies are write-protected; deleting one is still allowed.
    file.setPermissions(file.permissions() | QFileDevice::WriteOwner);
    if (file.remove())
        return {};
    return fileError(QStringLiteral("cannot delete"), path, file.errorString());
}

Status QtFileSystem::removeTree(const QString& path)
{
    // A failure can leave the tree partly deleted, since removeRecursively() carries on past
    // entries it cannot remove.
    QDir dir(path);
    if (!dir.exists() || dir.removeRecursively())
        return {};
    return fileError(QStringLiteral("cannot delete folder"), path, QStringLiteral("removeRecursively failed"));
}

} // namespace bx
