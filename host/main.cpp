// The Brixel desktop executable: a Qt main window that hosts the application code.
#include "HostServices.h"
#include "MainWindow.h"
#include "app/Application.h"
#include "app/Main.h"
#include "app/platform/ServiceRegistry.h"

int main(int argc, char* argv[])
{
    bx::Application application(argc, argv);
    bx::host::configureApplication();

    // The services outlive the window, whose content refers to them until it is destroyed.
    bx::ServiceRegistry services;
    bx::host::MainWindow window;
    bx::host::registerServices(services, window, bx::host::findAssetRoot());

    auto started = bx::main(services);
    if (!started) {
        qCritical("Brixel could not start: %s", qPrintable(started.error().text()));
        return 1;
    }
    return application.exec();
}
