#pragma once

#include "lib/base/Result.h"

#include <QByteArray>
#include <QString>

namespace bx {

/// File-system operations on local paths.
class FileSystemService
{
public:
    virtual ~FileSystemService() = default;

    [[nodiscard]] virtual bool exists(const QString& path) const = 0;
    /// Creates the folder with every missing parent; success when it already exists.
    virtual Status createFolders(const QString& path) = 0;
    /// Copies a file; an existing target is replaced.
    virtual Status copyFile(const QString& from, const QString& to) = 0;
    [[nodiscard]] virtual Result<QByteArray> readAll(const QString& path) const = 0;
    /// Writes the whole file, replacing it; readers never see a half-written file.
    virtual Status writeAll(const QString& path, const QByteArray& data) = 0;
    /// Deletes a file; success when there is none.
    virtual Status removeFile(const QString& path) = 0;
    /// Deletes a folder with everything below it; success when there is none.
    virtual Status removeTree(const QString& path) = 0;
};

} // namespace bx
