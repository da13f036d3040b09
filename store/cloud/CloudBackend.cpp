/*
 * Opens the cloud back end that the settings name and holds the one app of the process behind a
 * mutex. The server branch checks its options before it constructs anything, while the local
 * branch learns of a failure from opening itself. Both turn a failure into an app from
 * makeUnavailableCloud, so a caller tells success from failure by openError, not by the returned
 * pointer.
 */
#include "CloudBackend.h"

#include "store/cloud/local/LocalCloud.h"
#include "store/cloud/local/LocalCrashReports.h"
#include "store/cloud/server/ServerCloud.h"

#include <mutex>

namespace bx {

namespace {
std::mutex defaultMutex;
std::unique_ptr<CloudApp> defaultApp;
} // namespace

std::unique_ptr<CloudApp> openCloudBackend(const DeploymentSettings& settings, Error* openError)
{
    if (settings.backend == QLatin1String("server")) {
        ServerCloudOptions options;
        options.urls = settings.cloudUrls;
        options.caFile = settings.cloudCaFile;
        if (auto wrong = ServerCloud::checkOptions(options)) {
            if (openError)
                *openError = *wrong;
            return makeUnavailableCloud(*wrong, std::make_shared<LocalCrashReports>(settings.crashLogFile, settings.crashLogMaxBytes));
        }
        return std::make_unique<ServerCloud>(std::move(options));
    }
    auto opened = LocalCloud::open(LocalCloudOptions::fromSettings(settings));
    if (opened) {
        // The base64 text is the form in which the settings file and the environment carry the
        // key, so that form is registered rather than the raw bytes.
        if (!settings.encryptionKey.isEmpty())
            (*opened)->localCrashReports().addSecret(QString::fromLatin1(settings.encryptionKey.toBase64()));
        return std::move(*opened);
    }
    if (openError)
        *openError = opened.error();
    auto reports = std::make_shared<LocalCrashReports>(settings.crashLogFile, settings.crashLogMaxBytes);
    reports->log(QStringLiteral("opening the cloud failed with Error: ") + opened.error().text() + QStringLiteral(", ")
                 + opened.error().stackTrace());
    return makeUnavailableCloud(opened.error(), reports);
}

QByteArray deploymentEncryptionKey(const DeploymentSettings& settings, CloudApp& app)
{
    if (!settings.encryptionKey.isEmpty())
        return settings.encryptionKey;
    // An app that is not a LocalCloud has no key of its own to offer, and the result is then
    // empty.
    if (auto* local = dynamic_cast<LocalCloud*>(&app))
        return local->encryptionKey();
    return {};
}

void initializeDefaultCloudApp(std::unique_ptr<CloudApp> app)
{
    std::lock_guard lock(defaultMutex);
    // The assignment destroys an app set earlier, so this has to run before anyone holds a
    // reference from defaultCloudApp().
    defaultApp = std::move(app);
}

CloudApp& defaultCloudApp()
{
    std::lock_guard lock(defaultMutex);
    // The lock is held while the app is opened, so of two first callers one opens it and the other
    // waits and gets the same one.
    if (!defaultApp) {
        auto settings = DeploymentSettings::load();
        defaultApp = settings ? openCloudBackend(*settings) : makeUnavailableCloud(settings.error());
    }
    return *defaultApp;
}

} // namespace bx
