/*
 * Gives tests a migrated PostgreSQL database, a connection or a store, throwing std::runtime_error
 * with the error's text where the underlying call reports a failure.
 */
#include "ServerDatabase.h"

#include "server/Migrator.h"

#include <stdexcept>

namespace bx::test {

QString migratedDatabase(PgCluster& cluster)
{
    const QString url = cluster.createDatabase();
    // The connection is a temporary, destroyed at the end of this statement, so it is gone before
    // the URL is handed out.
    auto migrated = migrateSchema(*openConnection(url));
    if (!migrated)
        throw std::runtime_error(migrated.error().text().toStdString());
    return url;
}

std::unique_ptr<PgConnection> openConnection(const QString& url)
{
    auto connection = PgConnection::open(url);
    if (!connection)
        throw std::runtime_error(connection.error().text().toStdString());
    return std::move(*connection);
}

std::unique_ptr<PgDocumentStore> openStore(const QString& url)
{
    PgDocumentStore::Options options;
    options.connections = 3;
    options.reconnectDelay = std::chrono::milliseconds(50);
    auto store = PgDocumentStore::open(url, options);
    if (!store)
        throw std::runtime_error(store.error().text().toStdString());
    return std::move(*store);
}

} // namespace bx::test
