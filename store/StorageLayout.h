#pragma once

#include "lib/base/Result.h"

#include <QString>

namespace bx {

/// Where the documents of a version live, on disk and in object storage:
///
///   <appDirectory>/<caseId>                                         one folder per case
///   <appDirectory>/<caseId>/<versionId>                             one folder per version
///   <appDirectory>/<caseId>/<versionId>/<localName>                 the plain local copy
///   <appDirectory>/<caseId>/<versionId>/<localName>.encrypted       a package in transfer
///   Root/<caseId>/<versionId>/<versionDocumentId>[.<extension>].encrypted   the stored package
///
/// localName is the versionDocumentId, followed by "." and the extension unless the extension
/// is "-". The application folder is an absolute path the workspace determines at start.
///
/// Ids and extensions come from records that any peer can write. Every function here that
/// builds a path checks them first and fails (code "invalid-argument") rather than build a
/// path that could reach outside its folder.
class StorageLayout
{
public:
    static inline const QString RemoteRoot = QStringLiteral("Root");
    static inline const QString PackageSuffix = QStringLiteral(".encrypted");
    /// The stored extension of a file name without a ".".
    static inline const QString NoExtension = QStringLiteral("-");

    /// True for an id of the store's generated-id alphabet: one or more of [A-Za-z0-9].
    static bool isGeneratedId(const QString& id);
    /// True for "-" and for an extension that cannot change the folder of the path it ends:
    /// no "/" or "\", no "..", no control character.
    static bool isSafeExtension(const QString& extension);

    static Result<QString> caseFolder(const QString& appDirectory, const QString& caseId);
    static Result<QString> versionFolder(const QString& appDirectory, const QString& caseId, const QString& versionId);
    static Result<QString> localName(const QString& versionDocumentId, const QString& extension);
    static Result<QString> localCopy(const QString& appDirectory, const QString& caseId, const QString& versionId,
                                     const QString& versionDocumentId, const QString& extension);
    /// The local copy's path followed by ".encrypted".
    static Result<QString> localPackage(const QString& appDirectory, const QString& caseId, const QString& versionId,
                                        const QString& versionDocumentId, const QString& extension);

    /// "Root/<caseId>/<versionId>/": the storage folder of one version's packages.
    static Result<QString> remoteVersionFolder(const QString& caseId, const QString& versionId);
    static Result<QString> remotePackage(const QString& caseId, const QString& versionId,
                                         const QString& versionDocumentId, const QString& extension);
    /// Whether `reference` names an object directly inside the version's storage folder, that
    /// is one of the packages the version's own sending can have uploaded.
    static bool isInRemoteVersionFolder(const QString& reference, const QString& caseId, const QString& versionId);

    /// Deletes `folder` with everything in it; a folder that does not exist is not an error.
    /// `folder` must lie inside `appDirectory` also after symbolic links are resolved, or
    /// nothing is touched and the result is an error. A symbolic link in the place of the
    /// folder is removed as a link; links inside the folder are never followed.
    /// Synchronous: run it on a worker for folders of any size.
    static Status removeFolder(const QString& appDirectory, const QString& folder);
};

} // namespace bx
