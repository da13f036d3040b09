#pragma once

#include "store/cloud/ObjectStorage.h"
#include "lib/base/Files.h"

#include <QThreadPool>

namespace bx {

/// Object storage of a local cloud: each object is a file below the objects folder. Objects
/// are replaced through a temporary file and a rename, so a reader sees the old object or the
/// new one, never a part, whatever happens to the writing process.
class LocalObjectStorage : public ObjectStorage
{
public:
    LocalObjectStorage(QString objectsFolder, files::Sharing sharing);
    ~LocalObjectStorage() override;

    QCoro::Task<Result<QString>> upload(QString path, QString localFile) override;
    QCoro::Task<Status> download(QString path, QString localFile) override;
    QCoro::Task<Status> remove(QString path) override;

    /// The file that holds the object at `path`, or an error for a path that is not a plain
    /// "/"-separated relative path (no empty, "." or ".." segment, no control character).
    [[nodiscard]] Result<QString> objectFile(const QString& path) const;

    /// Synchronous forms, used by the workers and by administration.
    Result<QString> uploadNow(const QString& path, const QString& localFile);
    Status downloadNow(const QString& path, const QString& localFile);
    Status removeNow(const QString& path);

private:
    QString m_folder;
    files::Sharing m_sharing;
    QThreadPool m_workers;
};

} // namespace bx
