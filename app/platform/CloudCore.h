#pragma once

#include "lib/base/Result.h"
#include "store/cloud/DeploymentSettings.h"

#include <QByteArray>

namespace bx {

class CloudApp;

/// The cloud back end's core: connects the process to the deployment's cloud once at start-up.
class CloudCore
{
public:
    virtual ~CloudCore() = default;

    /// Opens the cloud and makes it the process's app. Always leaves an app behind: when the
    /// cloud cannot be opened, one whose operations fail with the reason, and the error is
    /// returned here as well.
    virtual Status initializeApp() = 0;
    /// The process's app; before initializeApp, whatever the deployment gives by default.
    virtual CloudApp& app() = 0;
    /// The 32-byte package key shared by every installation; empty when none is configured.
    [[nodiscard]] virtual QByteArray encryptionKey() const = 0;
    /// The deployment's settings as initializeApp read them; the defaults before, or when they
    /// could not be read.
    [[nodiscard]] virtual DeploymentSettings settings() const { return {}; }
};

} // namespace bx
