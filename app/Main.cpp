#include "Main.h"

#include "app/CrashHooks.h"
#include "app/Theme.h"
#include "app/platform/CloudCore.h"
#include "app/platform/PreferencesService.h"
#include "app/platform/ServiceRegistry.h"
#include "app/platform/SystemLocale.h"
#include "app/platform/TrayService.h"
#include "lib/base/AssetService.h"
#include "store/cloud/CrashReports.h"

#include <QEvent>
#include <QTimer>

namespace bx {

std::optional<WindowBounds> windowBounds(const QList<Display>& displays)
{
    if (displays.isEmpty())
        return std::nullopt;
    WindowBounds bounds;
    for (const Display& display : displays) {
        if (display.visibleSize.width() < bounds.width)
            bounds.width = display.visibleSize.width();
        if (display.visibleSize.height() < bounds.height)
            bounds.height = display.visibleSize.height();
    }
    return bounds;
}

WindowOptions mainWindowOptions(const std::optional<WindowBounds>& bounds)
{
    WindowOptions options;
    if (bounds) {
        options.size = QSizeF(bounds->width * 0.9, bounds->height * 0.9);
        options.minimumSize = QSizeF(bounds->width * 0.8, bounds->height * 0.8);
    }
    options.center = true;
    options.maximumSize = std::nullopt;
    options.backgroundColor = Qt::transparent;
    options.skipTaskbar = false;
    options.titleBar = WindowOptions::TitleBar::Normal;
    return options;
}

namespace {

// The font asset that draws Korean, Japanese and Chinese (one of Theme's fonts).
const QString CjkCollection = QStringLiteral("assets/fonts/NotoSansCJK-Regular.ttc");

bool drawsWithCjk(const QString& language)
{
    return language == QLatin1String("ko") || language == QLatin1String("ja") || language == QLatin1String("zh");
}

/// The assets as they are, but without the CJK collection.
class WithoutCjkCollection : public AssetService
{
public:
    explicit WithoutCjkCollection(const AssetService& all) : m_all(all) {}

    [[nodiscard]] Result<QByteArray> readBytes(const QString& assetPath) const override
    {
        if (assetPath == CjkCollection)
            return Error(QStringLiteral("%1 is registered later").arg(assetPath), QStringLiteral("not-found"));
        return m_all.readBytes(assetPath);
    }
    [[nodiscard]] std::optional<QString> localFile(const QString& assetPath) const override
    {
        if (assetPath == CjkCollection)
            return std::nullopt;
        return m_all.localFile(assetPath);
    }

private:
    const AssetService& m_all;
};

/// Registers the fonts left out at start once the frame has been painted for the first time
/// (from the event loop, after that paint). Goes with the frame.
class LateFonts : public QObject
{
public:
    LateFonts(QWidget* frame, const Platform& platform) : QObject(frame), m_platform(platform)
    {
        frame->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !m_scheduled) {
            m_scheduled = true;
            watched->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] {
                const QStringList failures = Theme::registerFonts(m_platform.assets());
                if (!failures.isEmpty())
                    m_platform.crashReports().log(QStringLiteral("fonts not registered: ")
                                                  + failures.join(QStringLiteral(", ")));
                deleteLater();
            });
        }
        return false;
    }

private:
    Platform m_platform;
    bool m_scheduled = false;
};

/// Sizes the main window for the screens it may open on and shows it once it can be shown;
/// start-up does not wait for it.
void showMainWindow(const Platform& platform)
{
    WindowService& window = platform.window();
    window.initialize();
    window.waitUntilReadyToShow(mainWindowOptions(windowBounds(platform.screens().displays())), [&window] {
        window.setHasShadow(true);
        window.setOpacity(1.0);
        window.setTitle(MyApp::title());
        window.show();
        window.focus();
    });
}

/// Registers the application's fonts before the frame is made. The large CJK collection waits
/// until the frame has been drawn once (LateFonts), unless the start language is written with
/// it. Fonts that cannot be registered are logged. True when the CJK collection is registered.
bool registerStartFonts(const Platform& platform, const QString& language)
{
    const bool cjkAtStart = drawsWithCjk(language);
    QStringList failures = cjkAtStart ? Theme::registerFonts(platform.assets())
                                      : Theme::registerFonts(WithoutCjkCollection(platform.assets()));
    failures.removeAll(CjkCollection);
    if (!failures.isEmpty())
        platform.crashReports().log(QStringLiteral("fonts not registered: ") + failures.join(QStringLiteral(", ")));
    return cjkAtStart;
}

} // namespace

Result<MyApp*> main(ServiceRegistry& services, const ScreenFactory& firstScreen)
{
    // The link to the host: every service by name.
    auto resolved = Platform::resolve(services);
    if (!resolved)
        return Error(resolved.error()).at(QStringLiteral("bx::main"));
    const Platform platform = *resolved;

    // The start language: the remembered one, else the system's.
    const QString language = Translations::chooseStartLanguage(
        platform.preferences().readText(Translations::preferenceKey()), platform.systemLocale().name());
    auto table = Translations::loadTable(platform.assets(), language);

    // The cloud back end. One that cannot be opened leaves an app whose operations fail (the
    // core has logged why), so the frame still starts and can say so.
    const Status opened = platform.cloudCore().initializeApp();
    Q_UNUSED(opened);

    // Crash-report hooks: framework errors non-fatal, uncaught errors fatal.
    auto hooks = std::make_unique<CrashHooks>(platform.crashReports());

    showMainWindow(platform);

    // The frame, inside the translation layer, as the window's content.
    const bool cjkAtStart = registerStartFonts(platform, language);
    MyApp::Start start{platform, language, std::move(table), platform.cloudCore().encryptionKey(), std::move(hooks)};
    auto* app = new MyApp(std::move(start), firstScreen);
    platform.window().setContent(app);
    if (!cjkAtStart)
        new LateFonts(app, platform);

    // The tray's clicks go to the frame.
    platform.tray().registerListener(&app->trayListener());
    return app;
}

} // namespace bx
