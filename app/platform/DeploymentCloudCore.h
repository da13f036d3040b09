#pragma once

#include "app/platform/CloudCore.h"
#include "store/cloud/DeploymentSettings.h"

#include <functional>

namespace bx {

/// The back-end core of a real installation: reads the deployment settings, opens the cloud
/// they name and makes it the process's default app (defaultCloudApp()), which the shared
/// DBServices instance uses.
class DeploymentCloudCore : public CloudCore
{
public:
    using SettingsLoader = std::function<Result<DeploymentSettings>()>;

    explicit DeploymentCloudCore(SettingsLoader load = [] { return DeploymentSettings::load(); });

    /// Settings that cannot be read count like a cloud that cannot be opened.
    Status initializeApp() override;
    CloudApp& app() override;
    [[nodiscard]] QByteArray encryptionKey() const override { return m_key; }
    [[nodiscard]] DeploymentSettings settings() const override { return m_settings; }

private:
    SettingsLoader m_load;
    QByteArray m_key;
    DeploymentSettings m_settings;
};

} // namespace bx
