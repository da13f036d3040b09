#pragma once

#include <QString>

namespace bx {
class ServiceRegistry;
}

namespace bx::host {

class MainWindow;

/// Names the application, and ends it when its last window closes.
void configureApplication();

/// The folder that holds the application's "assets" folder: <prefix>/share/brixel next to the
/// executable's bin folder, which is also where the build tree stages them.
QString findAssetRoot();

/// Registers every desktop service by name: first the twelve roles of the host in their fixed
/// order (cloud store, authentication, back-end core, crash reporting, file storage, open file,
/// standard folders, screens, preferences, PDF viewing, tray, window management), then the
/// other desktop services. The registry owns them; `window` must outlive the registry's use.
void registerServices(ServiceRegistry& registry, MainWindow& window, const QString& assetRoot);

} // namespace bx::host
