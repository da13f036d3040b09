#pragma once

#include "store/cloud/CloudApp.h"
#include "store/cloud/DeploymentSettings.h"

#include <QByteArray>

#include <memory>

namespace bx {

/// Opens the back end the settings name. A back end that cannot be opened still yields an app
/// whose operations fail with the reason, so that the application can start and say so.
std::unique_ptr<CloudApp> openCloudBackend(const DeploymentSettings& settings, Error* openError = nullptr);

/// The package key of the deployment: the settings' key when they give one, else the key kept
/// with the local cloud. Empty when neither is available.
QByteArray deploymentEncryptionKey(const DeploymentSettings& settings, CloudApp& app);

/// The default app of the process, made once at start-up by the shell; it lives until exit.
/// Until it is made, defaultCloudApp() makes it from the deployment settings.
void initializeDefaultCloudApp(std::unique_ptr<CloudApp> app);
CloudApp& defaultCloudApp();

} // namespace bx
