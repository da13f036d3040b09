/*
 * Implements the file-system interface on the local disk; it keeps no state, so results depend
 * only on the arguments and on what the disk holds at that moment.
 */
#pragma once

#include "app/platform/FileSystemService.h"

namespace bx {

class QtFileSystem : public FileSystemService
{
public:
    [[nodiscard]] bool exists(const QString& path) const override;
    Status createFolders(const QString& path) override;
    Status copyFile(const QString& from, const QString& to) override;
    [[nodiscard]] Result<QByteArray> readAll(const QString& path) const override;
    Status writeAll(const QString& path, const QByteArray& data) override;
    Status removeFile(const QString& path) override;
    Status removeTree(const QString& path) override;
};

} // namespace bx
