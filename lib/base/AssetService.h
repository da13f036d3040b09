#pragma once

#include "lib/base/Result.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace bx {

/// Files shipped with the application, named by their asset path such as
/// "assets/language/de.json" or "assets/images/logo.png".
class AssetService
{
public:
    virtual ~AssetService() = default;

    [[nodiscard]] virtual Result<QByteArray> readBytes(const QString& assetPath) const = 0;
    /// The asset as UTF-8 text.
    [[nodiscard]] Result<QString> readText(const QString& assetPath) const
    {
        auto bytes = readBytes(assetPath);
        if (!bytes)
            return bytes.error();
        return QString::fromUtf8(*bytes);
    }
    /// A native file path of the asset when it lies in a local file (large fonts are then
    /// registered without being read into memory); nothing otherwise.
    [[nodiscard]] virtual std::optional<QString> localFile(const QString& assetPath) const = 0;
};

} // namespace bx
