/*
 * Walks the migration list in order and applies the ones that schema_migrations does not record.
 * The numbering is checked before the database is touched; then each pass takes the lock, makes
 * the bookkeeping table if needed, looks up the number, and runs and records the statements. The
 * first error ends the run, and migrations committed before it stay.
 */
#include "Migrator.h"

namespace bx {

namespace {

// Every process that migrates takes this lock first (pg_advisory_xact_lock: released with the
// transaction); its value only has to differ from other advisory locks of the database.
constexpr qint64 MigrationLock = 0x62726978656c01LL; // "brixel", 1

const QByteArray CreateTable = R"sql(CREATE TABLE IF NOT EXISTS schema_migrations (
    version integer PRIMARY KEY,
    name text NOT NULL,
    applied_at timestamptz NOT NULL DEFAULT now()))sql";

// With numbers 1, 2, 4 the third pass expects 3 and reports that migration 4 follows migration 2.
// A repeated number fails the same way, and an empty list passes.
Status checkNumbering(const std::vector<Migration>& migrations)
{
    int expected = 1;
    for (const Migration& m : migrations) {
        if (m.number != expected)
            return Error(QStringLiteral("migration %1 follows migration %2; migrations are numbered 1, 2, 3...")
                             .arg(m.number)
                             .arg(expected - 1),
                         QStringLiteral("invalid-argument"));
        ++expected;
    }
    return {};
}

} // namespace

Result<MigrationReport> migrateSchema(PgConnection& connection, const std::vector<Migration>& migrations)
{
    if (Status numbered = checkNumbering(migrations); !numbered)
        return numbered.error();
    MigrationReport report;
    for (const Migration& migration : migrations) {
        bool applied = false;
        Status done = connection.transaction([&](PgConnection& c) -> Status {
            // Reset at each start of the lambda, since the transaction may run it again.
            applied = false;
            if (auto locked = c.exec("SELECT 1 FROM pg_advisory_xact_lock($1)", {PgParam::integer(MigrationLock)}); !locked)
                return locked.error();
            if (auto created = c.execOnce(CreateTable); !created)
                return created.error();
            // Looked up under the lock: before it, two processes could both miss the row and both
            // run the statements.
            auto known = c.exec("SELECT 1 FROM schema_migrations WHERE version = $1", {PgParam::integer(migration.number)});
            if (!known)
                return known.error();
            if (!known->empty())
                return {};
            for (const QByteArray& statement : migration.statements)
                if (auto ran = c.execOnce(statement); !ran)
                    return Error(ran.error()).at(QStringLiteral("migration %1").arg(migration.number));
            auto recorded = c.exec("INSERT INTO schema_migrations (version, name) VALUES ($1, $2)",
                                   {PgParam::integer(migration.number), PgParam::text(migration.name)});
            if (!recorded)
                return recorded.error();
            applied = true;
            return {};
        });
        if (!done)
            return done.error();
        // Reported only once the transaction has succeeded.
        if (applied)
            report.applied.push_back(migration);
    }
    auto version = schemaVersion(connection);
    if (!version)
        return version.error();
    report.version = *version;
    return report;
}

Result<int> schemaVersion(PgConnection& connection)
{
    auto exists = connection.read("SELECT to_regclass('schema_migrations') IS NOT NULL");
    if (!exists)
        return exists.error();
    // to_regclass gives null for a missing table, so a database never migrated answers 0 and the
    // query below cannot fail on it.
    if (!exists->flag(0, 0))
        return 0;
    auto highest = connection.read("SELECT coalesce(max(version), 0) FROM schema_migrations");
    if (!highest)
        return highest.error();
    return int(highest->integer(0, 0));
}

} // namespace bx
