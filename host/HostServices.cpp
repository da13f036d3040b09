/*
 * Prepares the desktop side of the program before the application code starts: it names the
 * application, locates the shipped files and fills the service registry. main() creates the
 * application object first, then calls configureApplication(), and hands the result of
 * findAssetRoot() to registerServices() together with the window. The cloud parts share a single
 * core, and the tray service uses the same asset service that is registered for everyone else.
 */
#include "HostServices.h"

#include "MainWindow.h"
#include "app/platform/CloudPart.h"
#include "app/platform/DeploymentCloudCore.h"
#include "app/platform/ServiceRegistry.h"
#include "app/platform/qt/QtFileDialogs.h"
#include "app/platform/qt/QtFileOpener.h"
#include "app/platform/qt/QtFileSystem.h"
#include "app/platform/qt/QtMessageService.h"
#include "app/platform/qt/QtPdfViewer.h"
#include "app/platform/qt/QtPreferences.h"
#include "app/platform/qt/QtProcessService.h"
#include "app/platform/qt/QtScreenService.h"
#include "app/platform/qt/QtStandardFolders.h"
#include "app/platform/qt/QtSystemCommand.h"
#include "app/platform/qt/QtSystemLocale.h"
#include "app/platform/qt/QtTrayService.h"
#include "app/platform/qt/QtWindowService.h"
#include "lib/base/FolderAssets.h"
#include "store/SystemClock.h"
#include "store/cloud/CloudAuth.h"
#include "store/cloud/CrashReports.h"
#include "store/cloud/DocumentStore.h"
#include "store/cloud/ObjectStorage.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

namespace bx::host {

void configureApplication()
{
    // Qt derives its default settings and data locations from the application and organization
    // names, so changing either one makes Qt look in different folders.
    QApplication::setApplicationName(QStringLiteral("Brixel"));
    QApplication::setOrganizationName(QStringLiteral("Brixel"));
    QApplication::setApplicationDisplayName(QStringLiteral("Brixel"));
    // This is the base name of the desktop entry, without ".desktop"; desktops use it to match the
    // windows to their launcher and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("brixel"));
    QGuiApplication::setQuitOnLastWindowClosed(true);
}

QString findAssetRoot()
{
    // An executable in /usr/bin gives /usr/share/brixel. cleanPath() only folds the ".." in the
    // text and does not check that the folder exists. applicationDirPath() needs the application
    // object to exist already.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/brixel"));
}

void registerServices(ServiceRegistry& registry, MainWindow& window, const QString& assetRoot)
{
    // The services that others refer to are made first and registered in their place.
    auto core = std::make_unique<DeploymentCloudCore>();
    // Taken before the pointer is moved into the registry below. The move passes on ownership but
    // leaves the object where it is, so the reference stays good for the parts that receive it.
    CloudCore& cloud = *core;
    auto assets = std::make_unique<FolderAssets>(assetRoot);
    const AssetService& assetFiles = *assets;

    // Each cloud part gets the shared core and the CloudApp member it stands for.
    registry.add(service::CloudStore, std::make_unique<CloudPart<DocumentStore>>(cloud, &CloudApp::store));
    registry.add(service::Authentication, std::make_unique<CloudPart<CloudAuth>>(cloud, &CloudApp::auth));
    // `core` is empty after this line, so later registrations have to go through `cloud`.
    registry.add<CloudCore>(service::BackendCore, std::move(core));
    registry.add(service::CrashReporting, std::make_unique<CloudPart<CrashReports>>(cloud, &CloudApp::crashReports));
    registry.add(service::FileStorage, std::make_unique<CloudPart<ObjectStorage>>(cloud, &CloudApp::storage));
    registry.add<FileOpener>(service::OpenFile, std::make_unique<QtFileOpener>());
    registry.add<StandardFolders>(service::StandardFolders, std::make_unique<QtStandardFolders>());
    registry.add<ScreenService>(service::Screens, std::make_unique<QtScreenService>());
    registry.add<PreferencesService>(service::Preferences, std::make_unique<QtPreferences>());
    registry.add<PdfViewer>(service::PdfViewer, std::make_unique<QtPdfViewer>());
    registry.add<TrayService>(service::Tray, std::make_unique<QtTrayService>(assetFiles));
    registry.add<WindowService>(service::Window, std::make_unique<QtWindowService>(window));

    // Ownership moves only here, after the tray service was given `assetFiles`; that reference
    // still names the same object.
    registry.add<AssetService>(service::Assets, std::move(assets));
    registry.add<FileSystemService>(service::FileSystem, std::make_unique<QtFileSystem>());
    registry.add<FilePicker>(service::FilePicker, std::make_unique<QtFilePicker>(window));
    registry.add<SaveDialog>(service::SaveDialog, std::make_unique<QtSaveDialog>(window));
    registry.add<SystemCommand>(service::SystemCommand, std::make_unique<QtSystemCommand>());
    registry.add<MessageService>(service::Messages, std::make_unique<QtMessageService>(window));
    registry.add<ProcessService>(service::Process, std::make_unique<QtProcessService>());
    registry.add<Clock>(service::Clock, std::make_unique<SystemClock>());
    registry.add<SystemLocale>(service::SystemLocale, std::make_unique<QtSystemLocale>());
}

} // namespace bx::host
