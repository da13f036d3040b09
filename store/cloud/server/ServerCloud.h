#pragma once

#include "store/cloud/CloudApp.h"
#include "store/cloud/server/ServerConnection.h"

#include <memory>

namespace bx {

class LiveChannel;
class ServerAuth;
class ServerCrashReports;
class ServerDocumentStore;
class ServerObjectStorage;

/// The back end of a deployment with brixel-server: every service goes over HTTPS (plain HTTP
/// to a loopback address only) and one WebSocket for live queries. Each instance, and each
/// secondary instance, has its own sign-in. While no server answers, operations fail with code
/// "network"; nothing is reported done that the server did not confirm.
///
/// Use an instance on the thread that created it, and keep it until its operations ended.
class ServerCloud : public CloudApp
{
public:
    explicit ServerCloud(ServerCloudOptions options);
    ~ServerCloud() override;

    CloudAuth& auth() override;
    DocumentStore& store() override;
    ObjectStorage& storage() override;
    CrashReports& crashReports() override;
    std::unique_ptr<CloudApp> createSecondaryInstance() override;

    /// An error of the options: no address, a plain address that is not loopback, an
    /// unreadable CA file. Operations fail with it.
    static std::optional<Error> checkOptions(const ServerCloudOptions& options);

private:
    ServerCloudOptions m_options;
    std::unique_ptr<ServerConnection> m_connection;
    std::shared_ptr<LiveChannel> m_live;
    std::unique_ptr<ServerAuth> m_auth;
    std::unique_ptr<ServerDocumentStore> m_store;
    std::unique_ptr<ServerObjectStorage> m_storage;
    std::unique_ptr<ServerCrashReports> m_crashReports;
};

} // namespace bx
