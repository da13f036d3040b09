#pragma once

#include <QString>

#include <functional>

namespace bx {

/// Receives presses on the tray icon.
class TrayListener
{
public:
    virtual ~TrayListener() = default;
    virtual void onTrayIconMouseDown() = 0;
};

/// The tray icon (the status area's nearest equivalent where a desktop has no tray).
class TrayService
{
public:
    virtual ~TrayService() = default;

    /// A press on the tray icon is reported to `listener` (not owned; must outlive the service
    /// or be removed by registering nullptr).
    virtual void registerListener(TrayListener* listener) = 0;
    /// Shows the image at the asset path, such as "assets/images/tealTray.png".
    virtual void setIcon(const QString& assetPath) = 0;
    /// Whether the desktop uses a dark appearance.
    [[nodiscard]] virtual bool isDarkAppearance() const = 0;
    /// A message balloon by the tray icon with a title and a text; a click on it runs
    /// `onClicked` (a later message replaces the earlier one's action). Nothing on a desktop
    /// that cannot show one.
    virtual void showMessage(const QString& title, const QString& text, std::function<void()> onClicked) = 0;
};

} // namespace bx
