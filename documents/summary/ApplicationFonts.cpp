#include "ApplicationFonts.h"

#include "lib/base/AssetService.h"

#include <QFontDatabase>
#include <QMutex>
#include <QSet>

namespace bx {

namespace {

const QStringList FontAssets = {
    QStringLiteral("assets/fonts/BRIXEL-Regular.ttf"),
    QStringLiteral("assets/fonts/BRIXEL-Bold.ttf"),
    QStringLiteral("assets/fonts/Oxygen-bold.ttf"),
    QStringLiteral("assets/fonts/fa-solid-900.ttf"),
    QStringLiteral("assets/fonts/fa-regular-400.ttf"),
    QStringLiteral("assets/fonts/NotoSansCJK-Regular.ttc"),
};

} // namespace

QStringList registerApplicationFonts(const AssetService& assets)
{
    // The interface registers at start-up, the summary PDF and the command-line client when
    // they need the faces; the set remembers what is registered for the whole process.
    static QMutex mutex;
    static QSet<QString> registered;
    QMutexLocker lock(&mutex);
    QStringList failed;
    for (const QString& asset : FontAssets) {
        if (registered.contains(asset))
            continue;
        int id = -1;
        // A local file is handed over by path, so the large CJK collection is never read whole.
        if (const auto file = assets.localFile(asset)) {
            id = QFontDatabase::addApplicationFont(*file);
        } else if (auto bytes = assets.readBytes(asset)) {
            id = QFontDatabase::addApplicationFontFromData(*bytes);
        }
        if (id < 0)
            failed.append(asset);
        else
            registered.insert(asset);
    }
    return failed;
}

QString cjkFamilyFor(const QString& language)
{
    if (language == QLatin1String("ko"))
        return QStringLiteral("Noto Sans CJK KR");
    if (language == QLatin1String("ja"))
        return QStringLiteral("Noto Sans CJK JP");
    return QStringLiteral("Noto Sans CJK SC");
}

} // namespace bx
