#pragma once

#include "app/MyApp.h"
#include "app/platform/ScreenService.h"
#include "app/platform/WindowService.h"
#include "lib/base/Result.h"

#include <QList>

#include <optional>

namespace bx {

class ServiceRegistry;

/// The largest window that fits every display: the smallest visible width and, independently,
/// the smallest visible height over all displays.
struct WindowBounds
{
    double width = 9e8;
    double height = 9e7;
};

/// Nothing when no display is listed (the window then keeps the host's frame).
std::optional<WindowBounds> windowBounds(const QList<Display>& displays);
/// The main window's options: 0.9 of the bounds, centred, at least 0.8 of the bounds, no
/// maximum, transparent background, in the task bar, normal title bar.
WindowOptions mainWindowOptions(const std::optional<WindowBounds>& bounds);

/// The first screen the frame shows.
QWidget* makeFirstScreen(MyApp& app);

/// The application's entry, called once by the host after it has registered its services:
/// prepares the translation layer, opens the cloud back end, installs the crash-report hooks,
/// sizes and shows the main window, starts the frame with `firstScreen` and registers the
/// tray listener. A cloud that cannot be opened still leaves a working frame whose cloud
/// operations fail. Returns the frame (owned by the main window), or an error when a service
/// is missing, in which case nothing was started.
Result<MyApp*> main(ServiceRegistry& services, const ScreenFactory& firstScreen = makeFirstScreen);

} // namespace bx
