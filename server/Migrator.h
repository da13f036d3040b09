#pragma once

#include "lib/base/Result.h"
#include "server/PgConnection.h"
#include "server/migrations/Migrations.h"

#include <vector>

namespace bx {

/// What one run of the migrations did.
struct MigrationReport
{
    /// The migrations this run applied, oldest first; empty when the schema was up to date.
    std::vector<Migration> applied;
    /// The highest migration the database holds afterwards (it may be newer than this program).
    int version = 0;
};

/// Brings a database's schema up to date. Each migration runs once, in its own transaction,
/// under a transaction-level advisory lock that every process running the migrations takes, and
/// is recorded in schema_migrations in that transaction; so running it again, or from several
/// processes at once, applies nothing twice. Blocks on the connection.
Result<MigrationReport> migrateSchema(PgConnection& connection, const std::vector<Migration>& migrations = schemaMigrations());

/// The highest migration applied to the database; 0 when none is.
Result<int> schemaVersion(PgConnection& connection);

} // namespace bx
