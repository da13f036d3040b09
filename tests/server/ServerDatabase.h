#pragma once

#include "server/PgConnection.h"
#include "server/PgDocumentStore.h"
#include "tests/support/PgCluster.h"

#include <memory>

namespace bx::test {

/// A new database of the cluster with the server's schema in place; its URL.
QString migratedDatabase(PgCluster& cluster = sharedPgCluster());
/// A connection, or a test failure (thrown) when there is none.
std::unique_ptr<PgConnection> openConnection(const QString& url);
/// A store on the database, as one server process has it; throws when it cannot open.
std::unique_ptr<PgDocumentStore> openStore(const QString& url);

} // namespace bx::test
