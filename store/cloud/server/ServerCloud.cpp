/*
 * Checks the configured addresses and assembles the back end around one connection. The services
 * share that connection, so a sign-in made through auth() counts for the others too; the document
 * store also gets the live channel. A secondary instance is built from the same options but has
 * its own connection, and so its own sign-in.
 */
#include "ServerCloud.h"

#include "store/cloud/server/LiveChannel.h"
#include "store/cloud/server/ServerAuth.h"
#include "store/cloud/server/ServerCrashReports.h"
#include "store/cloud/server/ServerDocumentStore.h"
#include "store/cloud/server/ServerObjectStorage.h"

#include <QHostAddress>

namespace bx {

namespace {
// Only the name localhost and literal loopback IP addresses pass. No name is looked up, so another
// host name that leads to this machine is refused.
bool isLoopbackHost(const QString& host)
{
    if (host == QLatin1String("localhost"))
        return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}
} // namespace

std::optional<Error> ServerCloud::checkOptions(const ServerCloudOptions& options)
{
    if (options.urls.isEmpty())
        return Error(QStringLiteral("no server address is configured (cloud/url)"), QStringLiteral("settings"));
    for (const QUrl& url : options.urls) {
        if (!url.isValid() || url.host().isEmpty())
            return Error(QStringLiteral("\"%1\" is not a server address").arg(url.toString()), QStringLiteral("settings"));
        if (url.scheme() == QLatin1String("https"))
            continue;
        // Reached by every scheme but https: http on localhost passes, while ftp on localhost and
        // http on another host are refused.
        if (url.scheme() != QLatin1String("http") || !isLoopbackHost(url.host()))
            return Error(QStringLiteral("the server address %1 must use https (plain http only on loopback)")
                             .arg(url.toString()),
                         QStringLiteral("settings"));
    }
    return std::nullopt;
}

// The options are copied into m_options before the connection takes them by move. This rests on
// m_options being declared first; the reverse order would copy options already moved from.
ServerCloud::ServerCloud(ServerCloudOptions options)
    : m_options(options), m_connection(std::make_unique<ServerConnection>(std::move(options)))
{
    m_live = std::make_shared<LiveChannel>(*m_connection);
    m_auth = std::make_unique<ServerAuth>(*m_connection);
    m_store = std::make_unique<ServerDocumentStore>(*m_connection, m_live);
    m_storage = std::make_unique<ServerObjectStorage>(*m_connection);
    m_crashReports = std::make_unique<ServerCrashReports>(*m_connection);
}

ServerCloud::~ServerCloud() = default;

CloudAuth& ServerCloud::auth()
{
    return *m_auth;
}

DocumentStore& ServerCloud::store()
{
    return *m_store;
}

ObjectStorage& ServerCloud::storage()
{
    return *m_storage;
}

CrashReports& ServerCloud::crashReports()
{
    return *m_crashReports;
}

std::unique_ptr<CloudApp> ServerCloud::createSecondaryInstance()
{
    return std::make_unique<ServerCloud>(m_options);
}

} // namespace bx
