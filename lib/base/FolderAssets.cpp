/*
 * Maps asset paths to files below one root folder and reads them. Both public lookups go through
 * the same path check first, so a refused path never reaches the disk.
 */
#include "FolderAssets.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace bx {

FolderAssets::FolderAssets(QString root) : m_root(QDir::cleanPath(std::move(root))) {}

std::optional<QString> FolderAssets::resolve(const QString& assetPath) const
{
    const QString clean = QDir::cleanPath(assetPath);
    // The check needs the cleaned path, where inner ".." steps are already folded: "a/../b" passes
    // as "b", while "a/../../b" becomes "../b" and is refused.
    if (clean.isEmpty() || QDir::isAbsolutePath(clean) || clean == QLatin1String("..") || clean.startsWith(QLatin1String("../")))
        return std::nullopt;
    return m_root + QLatin1Char('/') + clean;
}

Result<QByteArray> FolderAssets::readBytes(const QString& assetPath) const
{
    const auto file = resolve(assetPath);
    if (!file)
        return Error(QStringLiteral("invalid asset path \"%1\"").arg(assetPath), QStringLiteral("asset"));
    QFile f(*file);
    if (!f.open(QIODevice::ReadOnly))
        return Error(QStringLiteral("Unable to load asset: \"%1\": %2").arg(assetPath, f.errorString()), QStringLiteral("asset"));
    return f.readAll();
}

std::optional<QString> FolderAssets::localFile(const QString& assetPath) const
{
    auto file = resolve(assetPath);
    if (!file || !QFileInfo(*file).isFile())
        return std::nullopt;
    return file;
}

} // namespace bx
