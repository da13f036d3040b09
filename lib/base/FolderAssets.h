#pragma once

#include "lib/base/AssetService.h"

namespace bx {

/// Assets in a folder on disk: the asset path "assets/images/logo.png" is the file of that
/// name below the root. Paths that would leave the root are refused.
class FolderAssets : public AssetService
{
public:
    explicit FolderAssets(QString root);

    [[nodiscard]] Result<QByteArray> readBytes(const QString& assetPath) const override;
    [[nodiscard]] std::optional<QString> localFile(const QString& assetPath) const override;

    [[nodiscard]] const QString& root() const { return m_root; }

private:
    [[nodiscard]] std::optional<QString> resolve(const QString& assetPath) const;
    QString m_root;
};

} // namespace bx
