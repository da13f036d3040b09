/*
 * Connects the process to its cloud: it loads the settings, opens the back end they name and
 * installs the result as the default app, which app() then hands out. Both failure paths also
 * install an app before they return the error.
 */
#include "DeploymentCloudCore.h"

#include "store/cloud/CloudBackend.h"
#include "store/cloud/local/LocalCloud.h"
#include "store/cloud/local/LocalCrashReports.h"

namespace bx {

DeploymentCloudCore::DeploymentCloudCore(SettingsLoader load) : m_load(std::move(load)) {}

Status DeploymentCloudCore::initializeApp()
{
    auto settings = m_load();
    if (!settings) {
        auto reports = std::make_shared<LocalCrashReports>(DeploymentSettings::defaultCrashLogFile());
        reports->log(QStringLiteral("reading the deployment settings failed with Error: ") + settings.error().text()
                     + QStringLiteral(", ") + settings.error().stackTrace());
        initializeDefaultCloudApp(makeUnavailableCloud(settings.error(), reports));
        // After a failed reload, the key and settings of an earlier successful call must not
        // linger.
        m_key.clear();
        m_settings = {};
        return settings.error();
    }
    Error openError;
    std::unique_ptr<CloudApp> app = openCloudBackend(*settings, &openError);
    // Reads *app, so it has to run before the move below.
    m_key = deploymentEncryptionKey(*settings, *app);
    m_settings = *settings;
    initializeDefaultCloudApp(std::move(app));
    if (!openError.message.isEmpty())
        return openError;
    return {};
}

CloudApp& DeploymentCloudCore::app()
{
    return defaultCloudApp();
}

} // namespace bx
