/*
 * Builds the local and remote paths of cases, versions and documents, and deletes local folders.
 * Each path is put together only after its parts have been checked, so an id or extension cannot
 * lead out of its folder; the larger builders call the smaller ones and hand their errors on.
 * removeFolder does not rely on those checks: it resolves links on disk and confirms the location
 * again before it deletes.
 */
#include "StorageLayout.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace bx {

namespace {

Error invalid(const QString& what, const QString& value)
{
    return Error(QStringLiteral("invalid %1 \"%2\"").arg(what, value), QStringLiteral("invalid-argument"))
        .at(QStringLiteral("StorageLayout"));
}

Status checkAppDirectory(const QString& appDirectory)
{
    // A relative or empty folder would make every path relative to the working directory.
    if (appDirectory.isEmpty() || !QDir::isAbsolutePath(appDirectory))
        return invalid(QStringLiteral("application folder"), appDirectory);
    return {};
}

// Checks the case id first, so when both ids are malformed the error names the case.
Status checkIds(const QString& caseId, const QString& versionId)
{
    if (!StorageLayout::isGeneratedId(caseId))
        return invalid(QStringLiteral("case id"), caseId);
    if (!StorageLayout::isGeneratedId(versionId))
        return invalid(QStringLiteral("version id"), versionId);
    return {};
}

// Adds a slash only where one is missing: "/data" and "/data/" both give "/data/c1" for the name
// "c1".
QString join(const QString& folder, const QString& name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

/// True when `path` is `folder` itself or lies below it; both are canonical paths.
bool isWithin(const QString& path, const QString& folder)
{
    if (path == folder)
        return true;
    // Comparing with the trailing slash keeps siblings apart: "/data2" begins with "/data" but not
    // with "/data/". A root folder "/" already ends in a slash and must not get a second one.
    return path.startsWith(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'));
}

} // namespace

// Accepts ASCII letters and digits only. Without slashes or dots an id is always a single path
// component, and an empty id, which would collapse a path onto its parent folder, is refused.
bool StorageLayout::isGeneratedId(const QString& id)
{
    return !id.isEmpty() && std::all_of(id.begin(), id.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z');
    });
}

// Looser than the id check: single dots, spaces and non-ASCII letters pass, so "tar.gz" is
// accepted. Separators of either kind, control characters and ".." are refused.
bool StorageLayout::isSafeExtension(const QString& extension)
{
    if (extension.contains(QLatin1String("..")))
        return false;
    return std::none_of(extension.begin(), extension.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return u == u'/' || u == u'\\' || u < 0x20 || u == 0x7f;
    });
}

Result<QString> StorageLayout::caseFolder(const QString& appDirectory, const QString& caseId)
{
    if (Status s = checkAppDirectory(appDirectory); !s)
        return s.error();
    if (!isGeneratedId(caseId))
        return invalid(QStringLiteral("case id"), caseId);
    return join(appDirectory, caseId);
}

Result<QString> StorageLayout::versionFolder(const QString& appDirectory, const QString& caseId, const QString& versionId)
{
    if (Status s = checkAppDirectory(appDirectory); !s)
        return s.error();
    if (Status s = checkIds(caseId, versionId); !s)
        return s.error();
    return join(join(appDirectory, caseId), versionId);
}

// The local file and the remote package share this name, so a change here affects both places.
Result<QString> StorageLayout::localName(const QString& versionDocumentId, const QString& extension)
{
    if (!isGeneratedId(versionDocumentId))
        return invalid(QStringLiteral("document id"), versionDocumentId);
    if (!isSafeExtension(extension))
        return invalid(QStringLiteral("extension"), extension);
    // NoExtension stands for a document without one; its name is the bare id, with no dot added.
    return extension == NoExtension ? versionDocumentId : versionDocumentId + QLatin1Char('.') + extension;
}

Result<QString> StorageLayout::localCopy(const QString& appDirectory, const QString& caseId, const QString& versionId,
                                         const QString& versionDocumentId, const QString& extension)
{
    auto folder = versionFolder(appDirectory, caseId, versionId);
    if (!folder)
        return folder.error();
    auto name = localName(versionDocumentId, extension);
    if (!name)
        return name.error();
    return join(*folder, *name);
}

Result<QString> StorageLayout::localPackage(const QString& appDirectory, const QString& caseId,
                                            const QString& versionId, const QString& versionDocumentId,
                                            const QString& extension)
{
    auto copy = localCopy(appDirectory, caseId, versionId, versionDocumentId, extension);
    if (!copy)
        return copy.error();
    // The package lies beside the local copy and differs from it only by the suffix.
    return *copy + PackageSuffix;
}

Result<QString> StorageLayout::remoteVersionFolder(const QString& caseId, const QString& versionId)
{
    if (Status s = checkIds(caseId, versionId); !s)
        return s.error();
    // The closing slash matters to isInRemoteVersionFolder: without it, a reference into version
    // "v12" would also match version "v1".
    return RemoteRoot + QLatin1Char('/') + caseId + QLatin1Char('/') + versionId + QLatin1Char('/');
}

Result<QString> StorageLayout::remotePackage(const QString& caseId, const QString& versionId,
                                             const QString& versionDocumentId, const QString& extension)
{
    auto folder = remoteVersionFolder(caseId, versionId);
    if (!folder)
        return folder.error();
    auto name = localName(versionDocumentId, extension);
    if (!name)
        return name.error();
    return *folder + *name + PackageSuffix;
}

// Malformed ids give false rather than an error, so a caller that asks before deleting refuses in
// that case too.
bool StorageLayout::isInRemoteVersionFolder(const QString& reference, const QString& caseId, const QString& versionId)
{
    auto folder = remoteVersionFolder(caseId, versionId);
    if (!folder || !reference.startsWith(*folder))
        return false;
    const QString name = reference.mid(folder->size());
    // The extension check serves here for the rest of the reference: with no slash and no ".."
    // allowed, it must name an object directly in the folder, not the folder itself or something
    // deeper.
    return !name.isEmpty() && name != QLatin1String(".") && isSafeExtension(name);
}

Status StorageLayout::removeFolder(const QString& appDirectory, const QString& folder)
{
    if (Status s = checkAppDirectory(appDirectory); !s)
        return s;
    const QFileInfo target(folder);
    // exists() is false for a dangling link, which is still ours to remove.
    if (!target.exists() && !target.isSymLink())
        return {};
    // The folder's parent, links resolved, must be the application folder or below it; the
    // folder itself is then strictly inside.
    const QString root = QFileInfo(appDirectory).canonicalFilePath();
    // The parent is resolved rather than the target, because resolving a link would give the place
    // it points to. canonicalFilePath() is empty for a path that does not exist, hence the tests
    // for empty below.
    const QString parent = QFileInfo(target.absolutePath()).canonicalFilePath();
    if (root.isEmpty() || parent.isEmpty() || !isWithin(parent, root))
        return Error(QStringLiteral("refusing to delete \"%1\": it is not inside the application folder \"%2\"")
                         .arg(folder, appDirectory),
                     QStringLiteral("invalid-argument"))
            .at(QStringLiteral("StorageLayout::removeFolder"));
    // Has to come before isDir(), which follows links. Only the link is removed; the folder it
    // points to keeps its content.
    if (target.isSymLink()) {
        if (!QFile::remove(target.absoluteFilePath()))
            return Error(QStringLiteral("cannot delete the link \"%1\"").arg(folder), QStringLiteral("io"))
                .at(QStringLiteral("StorageLayout::removeFolder"));
        return {};
    }
    // Something other than a folder at this path is left alone and counts as success.
    if (!target.isDir())
        return {};
    // May fail after part of the content is gone; a repeated call then deals with what is left.
    if (!QDir(target.absoluteFilePath()).removeRecursively())
        return Error(QStringLiteral("cannot delete the folder \"%1\" with all it contains").arg(folder), QStringLiteral("io"))
            .at(QStringLiteral("StorageLayout::removeFolder"));
    return {};
}

} // namespace bx
